#include "support/console.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/diagnostic.h"
#include "support/format.h"

namespace veltron {

namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr size_t kFlushThreshold = 8192;
constexpr int kLoneEscapeMilliseconds = 30;
constexpr size_t kMaxLineLength = 255;
// What a redraw replays of the window at most; cut at a line end.
constexpr size_t kScreenLogLimit = 64 * 1024;

constexpr char kEnterAlternateScreen[] = "\x1b[?1049h";
// Scrolling region, colours, cursor, cursor keys and keypad back to normal,
// then the normal screen.
constexpr char kLeaveAlternateScreen[] = "\x1b[r\x1b[0m\x1b[?25h\x1b[?1l\x1b>\x1b[?1049l";
constexpr char kScreenTooSmall[] = "The file monitor needs a window of 80 x 25 characters.";

// DOS code page characters that the views show as characters: the glyph
// in UTF-8, the stand-in for other character sets, and the bytes written
// when the output is redirected.
struct DosGlyph {
  uint8_t code;
  const char* utf8;
  char standIn;
  const char* redirected;
};
constexpr DosGlyph kDosGlyphs[] = {
    {0x7F, "\xE2\x8C\x82", '.', "\x7F"},     // house
    {0x81, "\xC3\xBC", 'u', "\xC3\xBC"},     // u umlaut
};

// Where the console's bytes go and where its keys come from.
struct ConsoleState {
  bool memory = true;          // the memory double, until the host console starts
  bool redirected = true;      // standard output is not a terminal
  bool utf8 = true;            // the locale's character set is UTF-8
  bool colours = true;         // colour sequences are sent
  std::string pending;         // output not yet written
  std::string captured;        // the memory double's output
  int column = 0;              // 0-based, inside the window
  int row = 0;                 // 0-based, inside the window
  int windowTop = 1;           // 1-based screen rows of the window
  int windowBottom = kScreenRows;
  int tabStop = -1;
  // full screen
  int fullScreenDepth = 0;
  bool tooSmall = false;       // the window is below 80 x 25: output is only logged
  std::string frameLog;        // what the full screen shows outside the monitor window
  std::string windowLog;       // and inside it, since it was last cleared
  // keys
  bool keysFromTerminal = false;
  std::string keyBuffer;
  size_t keyPos = 0;
  bool keyEnd = false;         // the input has ended
  int failure = 0;             // a remembered failure's exit code
  bool keysClosed = false;     // no key is waited for any more
  // capture
  bool capturing = false;
  bool redirectedBeforeCapture = true;
  std::string captureBuffer;
};

ConsoleState console;
ExitHook exitHook = nullptr;

// What a signal handler may look at.
volatile sig_atomic_t rawModeActive = 0;
volatile sig_atomic_t alternateScreenActive = 0;
volatile sig_atomic_t windowResized = 0;
termios originalModes{};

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

// Gives the terminal back: the normal screen with its modes, then the line
// discipline as it was. Safe inside a signal handler.
void RestoreTerminal() {
  if (alternateScreenActive) {
    alternateScreenActive = 0;
    WriteAll(kLeaveAlternateScreen, sizeof kLeaveAlternateScreen - 1);
  }
  if (rawModeActive) {
    tcsetattr(STDIN_FILENO, TCSANOW, &originalModes);
    rawModeActive = 0;
  }
}

void EnterRawMode() {
  termios raw = originalModes;
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawModeActive = 1;
}

void SignalHandler(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void ResizeHandler(int) { windowResized = 1; }

bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  } else {
    // A locale that is not installed: its name still tells the character set.
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != 0) {
        name = value;
        break;
      }
    }
    if (name != nullptr) {
      std::string lower(name);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      utf8 = lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

// Keeps the end of a log of screen output, cut at a line end.
void AppendLog(std::string& log, std::string_view bytes) {
  log.append(bytes);
  if (log.size() <= kScreenLogLimit) return;
  const size_t cut = log.find('\n', log.size() - kScreenLogLimit / 2);
  log.erase(0, cut == std::string::npos ? log.size() - kScreenLogLimit / 2 : cut + 1);
}

// Bytes on their way to standard output (or the memory double's buffer).
void EmitUncaptured(std::string_view bytes) {
  if (console.memory) {
    console.captured.append(bytes);
    return;
  }
  console.pending.append(bytes);
  if (console.pending.size() >= kFlushThreshold) FlushOutput();
}

void Emit(std::string_view bytes) {
  if (console.capturing) {
    console.captureBuffer.append(bytes);
    return;
  }
  if (!console.memory && console.fullScreenDepth > 0 && !console.redirected) {
    AppendLog(console.windowTop == 1 ? console.frameLog : console.windowLog, bytes);
    if (console.tooSmall) return;
  }
  EmitUncaptured(bytes);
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

void AdvanceColumn() {
  ++console.column;
  if (!console.redirected && console.column >= kScreenColumns) NewLineModel();
}

void PutVisible(char c) {
  const char text[1] = {c};
  Emit(std::string_view(text, 1));
  AdvanceColumn();
}

// One character of several bytes that takes one column.
void PutGlyph(std::string_view bytes) {
  Emit(bytes);
  AdvanceColumn();
}

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 character at the start of text that is no
// C1 control (U+0080 to U+009F); 0 when there is none.
size_t PrintableUtf8Length(std::string_view text) {
  const size_t length = Utf8CharLength(text);
  if (length == 2 && static_cast<uint8_t>(text[0]) == 0xC2 && static_cast<uint8_t>(text[1]) < 0xA0) return 0;
  return length;
}

// --- window size ---------------------------------------------------------

bool WindowBigEnough() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return true;  // unknown: assume so
  return size.ws_row >= kScreenRows && size.ws_col >= kScreenColumns;
}

// Draws the full screen again from its logs, or the message when the
// window is too small.
void RedrawFullScreen() {
  FlushOutput();
  console.tooSmall = !WindowBigEnough();
  std::string screen = "\x1b[r\x1b[0m\x1b[2J\x1b[H";
  if (console.tooSmall) {
    screen += kScreenTooSmall;
  } else {
    screen += console.frameLog;
    screen += console.windowLog;
  }
  WriteAll(screen.data(), screen.size());
}

void HandleResize() {
  windowResized = 0;
  if (console.fullScreenDepth > 0 && !console.redirected && !console.memory) RedrawFullScreen();
}

// --- key input -------------------------------------------------------------

size_t KeysAvailable() { return console.keyBuffer.size() - console.keyPos; }

// Waits for more input and appends it to the key buffer; timeoutMs < 0
// waits as long as it takes. False when nothing came (time out, end of
// input). A change of the window's size is handled while waiting.
bool ReadMoreKeys(int timeoutMs) {
  if (console.memory || console.keyEnd) return false;
  if (console.keyPos == console.keyBuffer.size()) {
    console.keyBuffer.clear();
    console.keyPos = 0;
  }
  for (;;) {
    if (windowResized) HandleResize();
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    break;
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
  console.keyBuffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// The next input byte, waiting for it; -1 at the end of input.
int NextInputByte() {
  if (KeysAvailable() == 0 && !ReadMoreKeys(-1)) return -1;
  return static_cast<unsigned char>(console.keyBuffer[console.keyPos++]);
}

// Decodes the sequence that begins with the Esc just read. Its bytes must
// arrive at once: a sequence still incomplete after a short wait is
// decided with what came.
KeyPress DecodeEscape() {
  --console.keyPos;  // the Esc stays in the buffer while more bytes come
  for (;;) {
    const std::string_view rest = std::string_view(console.keyBuffer).substr(console.keyPos);
    DecodedKey decoded = DecodeKeySequence(rest, false);
    if (decoded.status == SequenceStatus::Incomplete && !ReadMoreKeys(kLoneEscapeMilliseconds)) {
      decoded = DecodeKeySequence(rest, true);
    }
    if (decoded.status == SequenceStatus::Key) {
      console.keyPos += decoded.consumed;
      return decoded.key;
    }
  }
}

KeyPress ReadOneKey() {
  const int b = NextInputByte();
  if (b < 0) return KeyPress{0x1B, 0, false};  // the end of input reads as Esc
  if (b == 0x1B && console.keysFromTerminal) return DecodeEscape();
  if (b == '\n') return KeyPress{0x0D, 0, false};
  return KeyPress{static_cast<uint8_t>(b), 0, false};
}

// --- line input ------------------------------------------------------------

// The editor's echo goes to the screen; with the output redirected it
// goes to the terminal the keys come from, never into the output.
void Echo(std::string_view bytes) {
  if (!console.redirected) {
    Emit(bytes);
  } else if (!console.memory) {
    if (::write(STDIN_FILENO, bytes.data(), bytes.size()) < 0) return;  // an echo that cannot show
  }
}

void EndEchoedLine() {
  if (!console.redirected) {
    EndLine();
    return;
  }
  Echo("\r\n");
  NewLineModel();
}

void EraseLastChar(std::string& line) {
  if (line.empty()) return;
  while (line.size() > 1 && IsContinuation(static_cast<uint8_t>(line.back()))) line.pop_back();
  line.pop_back();
  Echo("\b \b");
  if (console.column > 0) --console.column;
}

// The line editor on a terminal, in raw mode: typed-ahead keys are edited
// like keys typed after the prompt.
bool EditLine(std::string& line) {
  for (;;) {
    FlushOutput();
    const int b = NextInputByte();
    if (b < 0) {  // the terminal has gone
      line.clear();
      EndEchoedLine();
      return false;
    }
    if (b == '\r' || b == '\n') {
      EndEchoedLine();
      return true;
    }
    if (b == 0x7F || b == 0x08) {
      EraseLastChar(line);
    } else if (b == 0x15) {
      while (!line.empty()) EraseLastChar(line);
    } else if (b == 0x1B) {
      const KeyPress key = DecodeEscape();
      if (key.code == 0x1B) {
        line.clear();
        EndEchoedLine();
        return false;
      }
      // Cursor and function keys have no use in a line.
    } else if (b == 0x03) {
      // Ctrl+C interrupts, as the terminal's own line editing would.
      FlushOutput();
      raise(SIGINT);
    } else if (b >= 0x20) {
      // A continuation byte belongs to the character before it.
      const bool continuation = IsContinuation(static_cast<uint8_t>(b));
      if (!continuation && (line.size() >= kMaxLineLength || console.column >= kScreenColumns - 1)) continue;
      if (continuation && line.empty()) continue;
      line.push_back(static_cast<char>(b));
      const char text[1] = {static_cast<char>(b)};
      Echo(std::string_view(text, 1));
      if (!continuation) ++console.column;
    }
  }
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

size_t FileTextColumns(std::string_view text) {
  // Outside a UTF-8 locale every byte shows as one character.
  return console.redirected || console.utf8 ? Utf8TextColumns(text) : text.size();
}

size_t WriteFileText(std::string_view text, char substitute) {
  if (console.redirected) {
    WriteText(text);
    return FileTextColumns(text);
  }
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      PutVisible(static_cast<char>(b));
      ++columns;
      ++i;
      continue;
    }
    const size_t length = b >= 0x80 && console.utf8 ? PrintableUtf8Length(text.substr(i)) : 0;
    if (length > 0) {
      const int width = CharacterColumns(Utf8CodePoint(text.substr(i), length));
      Emit(text.substr(i, length));
      for (int column = 0; column < width; ++column) AdvanceColumn();
      columns += static_cast<size_t>(width);
      i += length;
    } else {
      PutVisible(substitute);
      ++columns;
      ++i;
    }
  }
  return columns;
}

void WriteDosText(std::string_view text) {
  for (const char c : text) {
    const DosGlyph* glyph = nullptr;
    for (const DosGlyph& entry : kDosGlyphs) {
      if (entry.code == static_cast<uint8_t>(c)) glyph = &entry;
    }
    if (glyph == nullptr) {
      WriteChar(c);
    } else if (console.redirected) {
      PutGlyph(glyph->redirected);
    } else if (console.utf8) {
      PutGlyph(glyph->utf8);
    } else {
      PutVisible(glyph->standIn);
    }
  }
}

void EndLine() {
  Emit("\n");
  NewLineModel();
}

void ClearScreen() {
  if (!console.redirected) {
    if (console.windowTop == 1 && console.windowBottom == kScreenRows) {
      console.frameLog.clear();
      console.windowLog.clear();
      Emit("\x1b[2J\x1b[H");
    } else {
      console.windowLog.clear();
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

void ClearRestOfWindow() {
  if (console.redirected) return;
  std::string sequence = "\x1b[K";
  for (int r = console.windowTop + console.row + 1; r <= console.windowBottom; ++r) {
    sequence += "\x1b[" + std::to_string(r) + ";1H\x1b[2K";
  }
  sequence += "\x1b[" + std::to_string(console.windowTop + console.row) + ";" + std::to_string(console.column + 1) + "H";
  Emit(sequence);
}

void StartViewAtTop() {
  if (console.row == 0 && console.column == 0) ClearRestOfWindow();
}

void EraseCurrentLine() {
  EmitControl("\r\x1b[K");
  console.column = 0;
}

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
  if (!console.colours) return;
  EmitControl(std::string("\x1b[") + kForeground[static_cast<int>(foreground)] + ";" +
              kBackground[static_cast<int>(background)] + "m");
}

void SetOutputWindow(bool monitorWindow) {
  // The sequence belongs to the frame: a redraw sets the window again.
  EmitControl(monitorWindow ? "\x1b[2;24r" : "\x1b[r");
  console.windowTop = monitorWindow ? 2 : 1;
  console.windowBottom = monitorWindow ? 24 : kScreenRows;
  console.windowLog.clear();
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

void EnterFullScreen() {
  if (console.fullScreenDepth++ > 0 || console.redirected) return;
  console.frameLog.clear();
  console.windowLog.clear();
  if (console.memory) {
    Emit(kEnterAlternateScreen);
    return;
  }
  FlushOutput();
  WriteAll(kEnterAlternateScreen, sizeof kEnterAlternateScreen - 1);
  alternateScreenActive = 1;
  if (!WindowBigEnough()) RedrawFullScreen();
}

void LeaveFullScreen() {
  if (console.fullScreenDepth == 0 || --console.fullScreenDepth > 0 || console.redirected) return;
  console.frameLog.clear();
  console.windowLog.clear();
  if (console.memory) {
    Emit(kLeaveAlternateScreen);
    return;
  }
  if (console.tooSmall) console.pending.clear();
  console.tooSmall = false;
  FlushOutput();
  if (alternateScreenActive) {
    alternateScreenActive = 0;
    WriteAll(kLeaveAlternateScreen, sizeof kLeaveAlternateScreen - 1);
  }
}

// --- capture -------------------------------------------------------------------

void StartOutputCapture() {
  if (console.capturing) return;
  console.capturing = true;
  console.redirectedBeforeCapture = console.redirected;
  console.redirected = true;
  console.captureBuffer.clear();
}

void StopOutputCapture() {
  if (!console.capturing) return;
  console.capturing = false;
  console.redirected = console.redirectedBeforeCapture;
  console.captureBuffer.clear();
}

bool OutputCaptured() { return console.capturing; }

std::string TakeCapturedOutput() {
  std::string out;
  out.swap(console.captureBuffer);
  return out;
}

void WriteUncaptured(std::string_view bytes) { EmitUncaptured(bytes); }

// --- keys --------------------------------------------------------------------

namespace {

KeyPress ReadInputKey() {
  FlushOutput();
  return ReadOneKey();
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
  if (KeysAvailable() > 0) return true;
  if (console.memory || console.keyEnd) return false;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;
}

bool InputEnded() {
  if (console.keysClosed) return true;
  if (console.keysFromTerminal) return false;
  if (KeysAvailable() > 0) return false;
  if (console.memory || console.keyEnd) return true;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (poll(&pfd, 1, 0) <= 0) return false;  // an open pipe with nothing in it yet
  return !ReadMoreKeys(0);
}

void CloseKeyInput() { console.keysClosed = true; }

bool ReadInputLine(std::string& line) {
  line.clear();
  if (console.keysClosed) {
    EndLine();
    return true;
  }
  FlushOutput();
  if (console.keysFromTerminal) return EditLine(line);
  for (;;) {
    const int b = NextInputByte();
    if (b < 0 || b == '\n' || b == '\r') break;
    line.push_back(static_cast<char>(b));
  }
  EndLine();
  return true;
}

std::string ReadLine() {
  std::string line;
  if (!ReadInputLine(line)) line.clear();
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
  if (console.capturing) {
    const std::string held = TakeCapturedOutput();
    StopOutputCapture();
    if (!held.empty()) WriteErrorLine(held.back() == '\n' ? std::string_view(held).substr(0, held.size() - 1) : held);
  }
  RestoreTerminal();
  if (exitHook != nullptr) exitHook(code);
  std::exit(code);
}

void SetExitHook(ExitHook hook) { exitHook = hook; }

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
  console.utf8 = LocaleIsUtf8();
  const char* noColor = std::getenv("NO_COLOR");
  console.colours = noColor == nullptr || *noColor == 0;
  std::atexit(RestoreTerminal);
  struct sigaction action{};
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    struct sigaction current{};
    sigaction(s, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);  // nohup's choice stays
  }
  if (!console.redirected) {
    struct sigaction resize{};
    resize.sa_handler = ResizeHandler;  // no SA_RESTART: a waiting poll wakes up
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, nullptr);
  }
  if (console.keysFromTerminal && tcgetattr(STDIN_FILENO, &originalModes) == 0) EnterRawMode();
}

void StartMemoryConsole(bool redirected, std::string_view keys, bool keysFromTerminal) {
  console = ConsoleState{};
  console.memory = true;
  console.redirected = redirected;
  console.keyBuffer.assign(keys);
  console.keysFromTerminal = keysFromTerminal;
}

void SetMemoryScreen(bool utf8, bool colours) {
  console.utf8 = utf8;
  console.colours = colours;
}

std::string TakeMemoryOutput() {
  std::string out;
  out.swap(console.captured);
  return out;
}

}  // namespace veltron
