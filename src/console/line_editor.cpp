// The line editor: a line of input, edited on a terminal, read from a pipe.
#include "console/console.h"
#include "console/console_state.h"

#include <string>

namespace veltron {

namespace console_detail {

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

}  // namespace console_detail

using namespace console_detail;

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

}  // namespace veltron
