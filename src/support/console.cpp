#include "support/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/keymap.h"

namespace veltron {

namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr size_t kFlushThreshold = 8192;
constexpr int kLoneEscapeMilliseconds = 30;

// Where the console's bytes go and where its keys come from.
struct ConsoleState {
  bool memory = true;          // the memory double, until the host console starts
  bool redirected = true;      // standard output is not a terminal
  std::string pending;         // output not yet written
  std::string captured;        // the memory double's output
  int column = 0;              // 0-based, inside the window
  int row = 0;                 // 0-based, inside the window
  int windowTop = 1;           // 1-based screen rows of the window
  int windowBottom = kScreenRows;
  int tabStop = -1;
  // keys
  bool keysFromTerminal = false;
  std::string keyBuffer;
  size_t keyPos = 0;
  bool keyEnd = false;         // the input has ended
  int failure = 0;             // a remembered failure's exit code
  bool keysClosed = false;     // no key is waited for any more
};

ConsoleState console;

// Terminal modes of standard input.
struct TerminalState {
  bool raw = false;
  termios original{};
};
TerminalState terminal;

void RestoreTerminal() {
  if (terminal.raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.original);
    terminal.raw = false;
  }
}

void EnterRawMode() {
  termios raw = terminal.original;
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal.raw = true;
}

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken output
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Emit(std::string_view bytes) {
  if (console.memory) {
    console.captured.append(bytes);
    return;
  }
  console.pending.append(bytes);
  if (console.pending.size() >= kFlushThreshold) FlushOutput();
}

// Screen control sequences are written only to a screen.
void EmitControl(std::string_view sequence) {
  if (!console.redirected) Emit(sequence);
}

int WindowHeight() { return console.windowBottom - console.windowTop + 1; }

void NewLineModel() {
  console.column = 0;
  if (console.row < WindowHeight() - 1) ++console.row;
}

void PutVisible(char c) {
  const char text[1] = {c};
  Emit(std::string_view(text, 1));
  ++console.column;
  if (!console.redirected && console.column >= kScreenColumns) NewLineModel();
}

void SignalHandler(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// --- key input -------------------------------------------------------------

// Reads more bytes into the key buffer; with a timeout (milliseconds) on a
// terminal, answers false when nothing arrived in time.
bool FillKeys(int timeoutMs) {
  if (console.keyPos < console.keyBuffer.size()) return true;
  if (console.memory || console.keyEnd) return false;
  console.keyBuffer.clear();
  console.keyPos = 0;
  if (timeoutMs >= 0) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    int r;
    do {
      r = poll(&pfd, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
  }
  char chunk[512];
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    console.keyEnd = true;
    return false;
  }
  console.keyBuffer.assign(chunk, static_cast<size_t>(n));
  return true;
}

// The next input byte, or -1 at the end of input. followUp: a byte that
// belongs to an escape sequence, which on a terminal must arrive at once.
int NextInputByte(bool followUp) {
  const bool terminalInput = !console.memory && console.keysFromTerminal;
  if (!FillKeys(followUp && terminalInput ? kLoneEscapeMilliseconds : -1)) return -1;
  return static_cast<unsigned char>(console.keyBuffer[console.keyPos++]);
}

int PeekInputByte(bool followUp) {
  const bool terminalInput = !console.memory && console.keysFromTerminal;
  if (!FillKeys(followUp && terminalInput ? kLoneEscapeMilliseconds : -1)) return -1;
  return static_cast<unsigned char>(console.keyBuffer[console.keyPos]);
}

KeyPress Extended(uint8_t scan, bool alt) { return KeyPress{0, scan, alt}; }

// Decodes the rest of an escape sequence after ESC.
KeyPress DecodeEscape() {
  const int next = PeekInputByte(true);
  if (next < 0) return KeyPress{0x1B, 0, false};
  if (next != '[' && next != 'O') {
    ++console.keyPos;
    return Extended(ScanCodeOfChar(static_cast<char>(next)), true);
  }
  ++console.keyPos;
  const bool ss3 = next == 'O';
  std::string params;
  int final = -1;
  // Linux console function keys: ESC [ [ A..E
  if (!ss3 && PeekInputByte(true) == '[') {
    ++console.keyPos;
    const int letter = NextInputByte(true);
    if (letter >= 'A' && letter <= 'E') return Extended(static_cast<uint8_t>(0x3B + (letter - 'A')), false);
    return Extended(0, false);
  }
  for (int i = 0; i < 16; ++i) {
    const int b = NextInputByte(true);
    if (b < 0) break;
    if ((b >= '0' && b <= '9') || b == ';') {
      params.push_back(static_cast<char>(b));
      continue;
    }
    final = b;
    break;
  }
  if (final < 0) {
    // An incomplete sequence: ESC followed by "[" or "O" is Alt with that key.
    return Extended(ScanCodeOfChar(ss3 ? 'O' : '['), true);
  }
  // Parameters: key number and an optional xterm modifier after ";".
  int number = 0;
  int modifier = 1;
  {
    const size_t semi = params.find(';');
    const std::string first = params.substr(0, semi);
    if (!first.empty()) number = std::atoi(first.c_str());
    if (semi != std::string::npos) modifier = std::atoi(params.c_str() + semi + 1);
  }
  const bool alt = modifier > 1 && ((modifier - 1) & 2) != 0;
  const uint8_t scan = ScanCodeOfSequence(static_cast<char>(final), number);
  return Extended(scan, alt);
}

}  // namespace

// --- output ------------------------------------------------------------------

void WriteText(std::string_view text) {
  for (char c : text) WriteChar(c);
}

void WriteChar(char c) {
  if (c == '\t' && console.tabStop >= 0) {
    while (console.column < console.tabStop) PutVisible(' ');
    return;
  }
  if (c == '\n') {
    EndLine();
    return;
  }
  PutVisible(c);
}

void EndLine() {
  Emit("\n");
  NewLineModel();
}

void ClearScreen() {
  if (!console.redirected) {
    if (console.windowTop == 1 && console.windowBottom == kScreenRows) {
      Emit("\x1b[2J\x1b[H");
    } else {
      for (int r = console.windowTop; r <= console.windowBottom; ++r) {
        Emit("\x1b[" + std::to_string(r) + ";1H\x1b[2K");
      }
      Emit("\x1b[" + std::to_string(console.windowTop) + ";1H");
    }
  }
  console.column = 0;
  console.row = 0;
}

void ClearToEndOfLine() { EmitControl("\x1b[K"); }

int CursorRow() { return console.row + 1; }

int CursorColumn() { return console.column + 1; }

void GotoXY(int column, int row) {
  if (column < 1) column = 1;
  if (column > kScreenColumns) column = kScreenColumns;
  if (row < 1) row = 1;
  if (row > WindowHeight()) row = WindowHeight();
  console.column = column - 1;
  console.row = row - 1;
  EmitControl("\x1b[" + std::to_string(console.windowTop + row - 1) + ";" + std::to_string(column) + "H");
}

void SetTextColors(TextColor foreground, TextColor background) {
  static constexpr const char* kForeground[] = {"30", "32", "37"};
  static constexpr const char* kBackground[] = {"40", "42", "47"};
  EmitControl(std::string("\x1b[") + kForeground[static_cast<int>(foreground)] + ";" +
              kBackground[static_cast<int>(background)] + "m");
}

void SetOutputWindow(bool monitorWindow) {
  console.windowTop = monitorWindow ? 2 : 1;
  console.windowBottom = monitorWindow ? 24 : kScreenRows;
  if (monitorWindow) {
    EmitControl("\x1b[2;24r");
  } else {
    EmitControl("\x1b[r");
  }
  console.column = 0;
  console.row = 0;
  EmitControl("\x1b[" + std::to_string(console.windowTop) + ";1H");
}

void SetTabStop(int column) { console.tabStop = column; }

bool OutputRedirected() { return console.redirected; }

void FlushOutput() {
  if (console.memory || console.pending.empty()) return;
  WriteAll(console.pending.data(), console.pending.size());
  console.pending.clear();
}

// --- keys --------------------------------------------------------------------

namespace {

KeyPress ReadInputKey() {
  FlushOutput();
  const int b = NextInputByte(false);
  if (b < 0) return KeyPress{0x1B, 0, false};  // the end of input reads as Esc
  if (b == 0x1B) return DecodeEscape();
  if (b == '\n') return KeyPress{0x0D, 0, false};
  return KeyPress{static_cast<uint8_t>(b), 0, false};
}

}  // namespace

KeyPress ReadKey() {
  if (console.keysClosed) {
    FlushOutput();
    return KeyPress{0x1B, 0, false};
  }
  return ReadInputKey();
}

uint8_t ReadCommandKey() {
  const KeyPress key = ReadKey();
  if (key.code != 0) {
    if (key.code >= 'a' && key.code <= 'z') return static_cast<uint8_t>(key.code - 'a' + 'A');
    return key.code;
  }
  if (key.alt) return static_cast<uint8_t>((key.scan + 128) % 256);
  return CommandCodeOfScan(key.scan);
}

bool KeyWaiting() {
  if (!console.keysFromTerminal) return false;
  if (console.keyPos < console.keyBuffer.size()) return true;
  if (console.memory || console.keyEnd) return false;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;
}

bool InputEnded() {
  if (console.keysClosed) return true;
  if (console.keysFromTerminal) return false;
  if (console.keyPos < console.keyBuffer.size()) return false;
  if (console.memory || console.keyEnd) return true;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return false;  // an open pipe with nothing in it yet
  return !FillKeys(-1);
}

void CloseKeyInput() { console.keysClosed = true; }

std::string ReadLine() {
  if (console.keysClosed) {
    EndLine();
    return std::string();
  }
  const bool terminalInput = !console.memory && console.keysFromTerminal;
  if (terminalInput && terminal.raw) {
    // The terminal's own line editing and echo for this one line, switched
    // on before the prompt shows.
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.original);
  }
  FlushOutput();
  std::string line;
  for (;;) {
    const int b = NextInputByte(false);
    if (b < 0 || b == '\n' || b == '\r') break;
    line.push_back(static_cast<char>(b));
  }
  if (terminalInput) {
    if (terminal.raw) EnterRawMode();
    NewLineModel();  // the terminal echoed the Enter
  } else {
    EndLine();
  }
  return line;
}

// --- terminal queries ----------------------------------------------------------

bool InputIsTerminal() { return console.keysFromTerminal; }

bool OutputIsTerminal() { return !console.redirected; }

// --- program end ----------------------------------------------------------------

void RememberFailure(int code) {
  if (console.failure == 0) console.failure = code;
}

int RememberedFailure() { return console.failure; }

void ExitProgram(int code) {
  if (code == 0) code = console.failure;
  FlushOutput();
  RestoreTerminal();
  std::exit(code);
}

void FatalError(int code, std::string_view text) {
  WriteText(text);
  EndLine();
  ExitProgram(code);
}

void CheckAbortKey() {
  if (!KeyWaiting()) return;
  const KeyPress key = ReadInputKey();
  if (key.code == 3) ExitProgram(255);
}

// --- set-up ------------------------------------------------------------------------

void StartHostConsole() {
  console = ConsoleState{};
  console.memory = false;
  console.redirected = isatty(STDOUT_FILENO) == 0;
  console.keysFromTerminal = isatty(STDIN_FILENO) != 0;
  if (console.keysFromTerminal && tcgetattr(STDIN_FILENO, &terminal.original) == 0) {
    std::atexit(RestoreTerminal);
    struct sigaction action{};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &action, nullptr);
    EnterRawMode();
  }
}

void StartMemoryConsole(bool redirected, std::string_view keys, bool keysFromTerminal) {
  console = ConsoleState{};
  console.memory = true;
  console.redirected = redirected;
  console.keyBuffer.assign(keys);
  console.keysFromTerminal = keysFromTerminal;
}

std::string TakeMemoryOutput() {
  std::string out;
  out.swap(console.captured);
  return out;
}

}  // namespace veltron
