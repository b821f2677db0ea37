// The screen: the bytes on their way to standard output, the model of the
// cursor and the window, the full screen and its redrawing, and the writers.
#include "console/console.h"
#include "console/console_state.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/format.h"

namespace veltron {

namespace console_detail {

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

}  // namespace console_detail

using namespace console_detail;

// --- output ------------------------------------------------------------------

void WriteText(std::string_view text) {
  // Redirected, a text without tabs and line ends goes out at once: its
  // characters only move the cursor model on.
  if (console.redirected && std::none_of(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n'; })) {
    Emit(text);
    console.column += static_cast<int>(text.size());
    return;
  }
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

// Outside a UTF-8 locale every byte shows as one character.
bool FileTextColumnsUtf8() { return console.redirected || console.utf8; }

size_t WriteFileText(std::string_view text, char substitute) {
  if (console.redirected) {
    WriteText(text);
    return Utf8TextColumns(text);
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

}  // namespace veltron
