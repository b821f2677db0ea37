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
#include "support/files.h"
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
// What a line of output may hold and still be written again after a stop.
constexpr size_t kLineLogLimit = 4096;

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
  // line output on a terminal: the line the cursor is on, as written
  std::string lineLog;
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
  int columnBeforeCapture = 0;  // the screen's cursor, which captured text does not move
  int rowBeforeCapture = 0;
  std::string captureBuffer;
};

ConsoleState console;
ExitHook exitHook = nullptr;

// What a signal handler may look at.
volatile sig_atomic_t rawModeActive = 0;
volatile sig_atomic_t alternateScreenActive = 0;
// A stop left the alternate screen while the full screen was showing: the
// next key read shows it again.
volatile sig_atomic_t fullScreenSuspended = 0;
// The process was stopped and has gone on since the last key read.
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t windowResized = 0;
// A write to standard output failed: nothing more is written there.
volatile sig_atomic_t outputBroken = 0;
termios originalModes{};
struct sigaction stopAction{};

// Writes all bytes to standard output; 0 or the errno value of the write
// that failed. Safe inside a signal handler.
int WriteRaw(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Output a caller left non-blocking: wait until it takes more.
        pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
        if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// The first failed write of standard output is reported once; nothing more
// is written there, and the run ends with the failure's code.
void OutputFailed(int err) {
  if (outputBroken) return;
  outputBroken = 1;
  console.pending.clear();
  WriteDiagnostic("write error: " + SystemErrorText(err));
  RememberFailure(DosErrorFromErrno(err));
}

void WriteAll(const char* data, size_t size) {
  if (outputBroken) return;
  const int err = WriteRaw(data, size);
  if (err != 0) OutputFailed(err);
}

// Gives the terminal back: the normal screen with its modes, then the line
// discipline as it was. Safe inside a signal handler.
void RestoreTerminal() {
  if (alternateScreenActive) {
    alternateScreenActive = 0;
    if (!outputBroken) WriteRaw(kLeaveAlternateScreen, sizeof kLeaveAlternateScreen - 1);
  }
  if (rawModeActive) {
    tcsetattr(STDIN_FILENO, TCSANOW, &originalModes);
    rawModeActive = 0;
  }
}

// A job in the background that needs the terminal stops, as the terminal
// stops it for a read, until it is brought to the foreground. Once: where
// the stop cannot happen (the signal ignored, a process group without a
// shell) the caller goes on and the read or write answers for itself.
void WaitForForeground(int fd, int stopSignal) {
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground > 0 && foreground != getpgrp()) raise(stopSignal);
}

// Keys one at a time without echo, Ctrl+S and Ctrl+Q as keys. The signal
// keys stay as the terminal has them: Ctrl+C interrupts, Ctrl+Z suspends.
void SetRawModes() {
  termios raw = originalModes;
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawModeActive = 1;
}

// Raw mode for the keys about to be read, from the modes the terminal has now.
void EnterRawMode() {
  if (rawModeActive || console.memory || !console.keysFromTerminal) return;
  WaitForForeground(STDIN_FILENO, SIGTTIN);
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
  originalModes = modes;
  SetRawModes();
}

void LeaveRawMode() {
  if (!rawModeActive) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &originalModes);
  rawModeActive = 0;
}

void SignalHandler(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Ctrl+Z: the terminal as it was, then the stop; going on, the next key
// read sets the modes again and shows the full screen again.
void StopHandler(int) {
  const int savedErrno = errno;
  if (alternateScreenActive) fullScreenSuspended = 1;
  RestoreTerminal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Gone on (or the stop was discarded, in a process group without a shell).
  sigaction(SIGTSTP, &stopAction, nullptr);
  continued = 1;
  errno = savedErrno;
}

void ContinueHandler(int) { continued = 1; }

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
  if (outputBroken) return;
  console.pending.append(bytes);
  if (console.pending.size() >= kFlushThreshold) FlushOutput();
}

// Keeps the line of line output the cursor is on.
void LogLine(std::string_view bytes) {
  const size_t end = bytes.rfind('\n');
  if (end != std::string_view::npos) {
    console.lineLog.assign(bytes.substr(end + 1));
  } else if (console.lineLog.size() + bytes.size() <= kLineLogLimit) {
    console.lineLog.append(bytes);
  } else {
    console.lineLog.clear();  // too long to be worth writing again
  }
}

void Emit(std::string_view bytes) {
  if (console.capturing) {
    console.captureBuffer.append(bytes);
    return;
  }
  if (!console.memory && !console.redirected) {
    if (console.fullScreenDepth > 0) {
      AppendLog(console.windowTop == 1 ? console.frameLog : console.windowLog, bytes);
      if (console.tooSmall) return;
    } else {
      LogLine(bytes);
    }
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

// After a stop: the full screen drawn again (on the alternate screen again
// when the stop left it), or the line that was waiting for a key written
// again below what the shell wrote meanwhile.
void ShowAgainAfterStop() {
  if (console.redirected) return;
  if (console.fullScreenDepth > 0) {
    if (fullScreenSuspended) {
      WaitForForeground(STDOUT_FILENO, SIGTTOU);
      fullScreenSuspended = 0;
      FlushOutput();
      WriteAll(kEnterAlternateScreen, sizeof kEnterAlternateScreen - 1);
      alternateScreenActive = 1;
    }
    RedrawFullScreen();
  } else if (!console.lineLog.empty()) {
    FlushOutput();
    const std::string line = "\r\x1b[K" + console.lineLog;
    WriteAll(line.data(), line.size());
  }
}

// Before keys are read: the terminal's modes for them (raw, set only now),
// and what a stop since the last read asks for.
void PrepareKeyRead() {
  if (console.memory) return;
  const bool wasStopped = continued != 0;
  continued = 0;
  // A stop that bypassed the handler (SIGSTOP) may have had the modes reset.
  if (wasStopped && rawModeActive) SetRawModes();
  EnterRawMode();
  continued = 0;  // a stop on the way to the foreground is answered here too
  if (wasStopped || fullScreenSuspended) ShowAgainAfterStop();
}

// After keys were read: the terminal's own modes again, except while the
// full screen shows (its keys come in bursts, and none may echo there).
void FinishKeyRead() {
  if (console.fullScreenDepth == 0) LeaveRawMode();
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
    if (continued || fullScreenSuspended) PrepareKeyRead();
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
  console.lineLog.clear();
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
  std::string bytes;
  bytes.swap(console.pending);
  // A stopped full screen is drawn from its logs when it shows again.
  if (fullScreenSuspended) return;
  WriteAll(bytes.data(), bytes.size());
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
  fullScreenSuspended = 0;
  if (alternateScreenActive) {
    alternateScreenActive = 0;
    WriteAll(kLeaveAlternateScreen, sizeof kLeaveAlternateScreen - 1);
  }
  LeaveRawMode();
}

// --- capture -------------------------------------------------------------------

void StartOutputCapture() {
  if (console.capturing) return;
  console.capturing = true;
  console.redirectedBeforeCapture = console.redirected;
  console.redirected = true;
  console.columnBeforeCapture = console.column;
  console.rowBeforeCapture = console.row;
  console.captureBuffer.clear();
}

void StopOutputCapture() {
  if (!console.capturing) return;
  console.capturing = false;
  console.redirected = console.redirectedBeforeCapture;
  console.column = console.columnBeforeCapture;
  console.row = console.rowBeforeCapture;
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

KeyPress ReadKey() {
  if (console.keysClosed) {
    FlushOutput();
    return KeyPress{0x1B, 0, false};
  }
  // Raw mode before the prompt shows, so that no key typed at it echoes.
  PrepareKeyRead();
  FlushOutput();
  const KeyPress key = ReadOneKey();
  FinishKeyRead();
  return key;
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
  PrepareKeyRead();
  FlushOutput();
  bool ended = true;
  if (console.keysFromTerminal) {
    ended = EditLine(line);
  } else {
    for (;;) {
      const int b = NextInputByte();
      if (b < 0 || b == '\n' || b == '\r') break;
      line.push_back(static_cast<char>(b));
    }
    EndLine();
  }
  FinishKeyRead();
  return ended;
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
  FlushOutput();
  if (console.capturing) {
    const std::string held = TakeCapturedOutput();
    StopOutputCapture();
    if (!held.empty()) WriteErrorLine(held.back() == '\n' ? std::string_view(held).substr(0, held.size() - 1) : held);
  }
  // A line left open on the screen (a prompt answered with Esc) is ended,
  // so that what comes next starts on a line of its own.
  if (!console.redirected && console.fullScreenDepth == 0 && console.column != 0) {
    EndLine();
    FlushOutput();
  }
  // The last write counts too.
  if (code == 0) code = console.failure;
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
  // The terminal's modes are not touched here: only a key read sets raw
  // mode, and only for as long as it reads. A stop gives the terminal back
  // first and is answered at the next key read.
  if (console.keysFromTerminal || !console.redirected) {
    struct sigaction current{};
    sigaction(SIGTSTP, nullptr, &current);
    stopAction.sa_handler = StopHandler;
    stopAction.sa_flags = SA_RESTART;
    sigemptyset(&stopAction.sa_mask);
    if (current.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stopAction, nullptr);
    struct sigaction goOn{};
    goOn.sa_handler = ContinueHandler;
    goOn.sa_flags = SA_RESTART;
    sigemptyset(&goOn.sa_mask);
    sigaction(SIGCONT, &goOn, nullptr);
  }
}

void StartMemoryConsole(bool redirected, std::string_view keys, bool keysFromTerminal) {
  console = ConsoleState{};
  outputBroken = 0;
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
