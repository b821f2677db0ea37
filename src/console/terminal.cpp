// The terminal: its modes (raw only while keys are read), the signals that give
// it back, the locale, the set-up of the console and the ends of the program.
#include "console/console.h"
#include "console/console_state.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/diagnostic.h"
#include "support/files.h"

namespace veltron {

namespace console_detail {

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

}  // namespace console_detail

using namespace console_detail;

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
