// The console's own state and the parts its files share: the constants of
// the screen, the DOS glyphs, what the console holds (where its bytes go,
// its cursor model, its keys, its capture) and what a signal handler may
// look at. The console is one object for the whole process, as the
// terminal and the keyboard are.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace veltron::console_detail {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr size_t kFlushThreshold = 8192;
inline constexpr int kLoneEscapeMilliseconds = 30;
inline constexpr size_t kMaxLineLength = 255;
// What a redraw replays of the window at most; cut at a line end.
inline constexpr size_t kScreenLogLimit = 64 * 1024;
// What a line of output may hold and still be written again after a stop.
inline constexpr size_t kLineLogLimit = 4096;

inline constexpr char kEnterAlternateScreen[] = "\x1b[?1049h";
// Scrolling region, colours, cursor, cursor keys and keypad back to normal,
// then the normal screen.
inline constexpr char kLeaveAlternateScreen[] = "\x1b[r\x1b[0m\x1b[?25h\x1b[?1l\x1b>\x1b[?1049l";
inline constexpr char kScreenTooSmall[] = "The file monitor needs a window of 80 x 25 characters.";

// DOS code page characters that the views show as characters: the glyph
// in UTF-8, the stand-in for other character sets, and the bytes written
// when the output is redirected.
struct DosGlyph {
  uint8_t code;
  const char* utf8;
  char standIn;
  const char* redirected;
};
inline constexpr DosGlyph kDosGlyphs[] = {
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


extern ConsoleState console;
extern ExitHook exitHook;

// What a signal handler may look at.
extern volatile sig_atomic_t rawModeActive;
extern volatile sig_atomic_t alternateScreenActive;
// A stop left the alternate screen while the full screen was showing: the
// next key read shows it again.
extern volatile sig_atomic_t fullScreenSuspended;
// The process was stopped and has gone on since the last key read.
extern volatile sig_atomic_t continued;
extern volatile sig_atomic_t windowResized;
// A write to standard output failed: nothing more is written there.
extern volatile sig_atomic_t outputBroken;
extern termios originalModes;
extern struct sigaction stopAction;

// --- shared by the console's files ---
int WriteRaw(const char* data, size_t size);
void OutputFailed(int err);
void WriteAll(const char* data, size_t size);
void RestoreTerminal();
void WaitForForeground(int fd, int stopSignal);
void SetRawModes();
void EnterRawMode();
void LeaveRawMode();
void SignalHandler(int signalNumber);
void StopHandler(int);
void ContinueHandler(int);
void ResizeHandler(int);
bool LocaleIsUtf8();
void AppendLog(std::string& log, std::string_view bytes);
void EmitUncaptured(std::string_view bytes);
void LogLine(std::string_view bytes);
void Emit(std::string_view bytes);
void EmitControl(std::string_view sequence);
int WindowHeight();
void NewLineModel();
void AdvanceColumn();
void PutVisible(char c);
void PutGlyph(std::string_view bytes);
bool IsContinuation(uint8_t b);
size_t PrintableUtf8Length(std::string_view text);
bool WindowBigEnough();
void RedrawFullScreen();
void HandleResize();
void ShowAgainAfterStop();
void PrepareKeyRead();
void FinishKeyRead();
size_t KeysAvailable();
bool ReadMoreKeys(int timeoutMs);
int NextInputByte();
KeyPress DecodeEscape();
KeyPress ReadOneKey();
void Echo(std::string_view bytes);
void EndEchoedLine();
void EraseLastChar(std::string& line);
bool EditLine(std::string& line);

}  // namespace veltron::console_detail
