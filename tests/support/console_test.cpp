#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "console/diagnostic.h"

namespace veltron {
namespace {

struct KeyCase {
  const char* name;
  std::string input;
  uint8_t code;
};

// What a terminal sends for a key, and the command code it must give.
TEST(Console, CommandKeysFromTerminalSequences) {
  const KeyCase cases[] = {
      {"letter", "a", 'A'},
      {"Ctrl+C", "\x03", 0x03},
      {"Enter", "\r", 0x0D},
      {"pipe line end", "\n", 0x0D},
      {"Up (CSI)", "\x1b[A", 0x05},
      {"Up (SS3)", "\x1bOA", 0x05},
      {"Down", "\x1b[B", 0x18},
      {"Right", "\x1b[C", 0x04},
      {"Left", "\x1b[D", 0x13},
      {"Home (CSI H)", "\x1b[H", 0x11},
      {"Home (VT220)", "\x1b[1~", 0x11},
      {"End (CSI F)", "\x1b[F", 0x17},
      {"End (VT220)", "\x1b[4~", 0x17},
      {"PgUp", "\x1b[5~", 0x12},
      {"PgDn", "\x1b[6~", 0x03},
      {"Ins", "\x1b[2~", 0x16},
      {"Del", "\x1b[3~", 0x07},
      {"F1 (SS3)", "\x1bOP", 'a'},
      {"F1 (Linux console)", "\x1b[[A", 'a'},
      {"F3", "\x1b[13~", 'c'},
      {"F5", "\x1b[15~", 'e'},
      {"F10", "\x1b[21~", 'j'},
      {"F11", "\x1b[23~", 'k'},
      {"F12", "\x1b[24~", 'l'},
      {"unknown extended key", "\x1b[99~", ' '},
      {"Alt+X", "\x1bx", 0xAD},
      {"Alt+Up (xterm modifier)", "\x1b[1;3A", 0xC8},
      {"Shift+Up is plain Up", "\x1b[1;2A", 0x05},
      {"lone Esc at the end", "\x1b", 0x1B},
      {"end of input reads as Esc", "", 0x1B},
  };
  for (const KeyCase& c : cases) {
    StartMemoryConsole(true, c.input, true);
    EXPECT_EQ(ReadCommandKey(), c.code) << c.name;
  }
}

struct SequenceCase {
  const char* name;
  std::string bytes;
  bool final;
  SequenceStatus status;
  KeyPress key;
  size_t consumed;
};

// The decoder alone: whole, partial and foreign sequences, with what follows them.
TEST(KeyDecoder, SequencesPartsAndWhatFollows) {
  const SequenceCase cases[] = {
      {"not an Esc", "a", false, SequenceStatus::NoSequence, {0, 0, false}, 0},
      {"nothing", "", true, SequenceStatus::NoSequence, {0, 0, false}, 0},
      {"lone Esc, more may come", "\x1b", false, SequenceStatus::Incomplete, {0, 0, false}, 0},
      {"lone Esc at the end", "\x1b", true, SequenceStatus::Key, {0x1B, 0, false}, 1},
      {"xterm Up and a key after it", "\x1b[Ax", false, SequenceStatus::Key, {0, 0x48, false}, 3},
      {"SS3 Up", "\x1bOA", false, SequenceStatus::Key, {0, 0x48, false}, 3},
      {"VT220 PgDn", "\x1b[6~", false, SequenceStatus::Key, {0, 0x51, false}, 4},
      {"VT220 F12", "\x1b[24~", false, SequenceStatus::Key, {0, 0x58, false}, 5},
      {"Linux console F5", "\x1b[[E", false, SequenceStatus::Key, {0, 0x3F, false}, 4},
      {"Linux console, unknown letter", "\x1b[[Z", false, SequenceStatus::Key, {0, 0, false}, 4},
      {"xterm Alt+PgDn", "\x1b[6;3~", false, SequenceStatus::Key, {0, 0x51, true}, 6},
      {"xterm Ctrl+Alt+Right", "\x1b[1;7C", false, SequenceStatus::Key, {0, 0x4D, true}, 6},
      {"xterm Ctrl+Right is Right", "\x1b[1;5C", false, SequenceStatus::Key, {0, 0x4D, false}, 6},
      {"Alt+letter", "\x1bxq", false, SequenceStatus::Key, {0, 0x2D, true}, 2},
      {"Alt+Esc", "\x1b\x1b", false, SequenceStatus::Key, {0, 0x01, true}, 2},
      {"CSI cut short", "\x1b[", false, SequenceStatus::Incomplete, {0, 0, false}, 0},
      {"CSI parameters cut short", "\x1b[2", false, SequenceStatus::Incomplete, {0, 0, false}, 0},
      {"Linux console cut short", "\x1b[[", false, SequenceStatus::Incomplete, {0, 0, false}, 0},
      {"SS3 cut short", "\x1bO", false, SequenceStatus::Incomplete, {0, 0, false}, 0},
      {"CSI at the end is Alt+[", "\x1b[", true, SequenceStatus::Key, {0, 0x1A, true}, 2},
      {"CSI with parameters at the end is Alt+[", "\x1b[2;", true, SequenceStatus::Key, {0, 0x1A, true}, 2},
      {"SS3 at the end is Alt+O", "\x1bO", true, SequenceStatus::Key, {0, 0x18, true}, 2},
      {"endless parameters are Alt+[", "\x1b[" + std::string(20, '1') + "~", false, SequenceStatus::Key,
       {0, 0x1A, true}, 2},
      {"unknown final byte", "\x1b[5z", false, SequenceStatus::Key, {0, 0, false}, 4},
  };
  for (const SequenceCase& c : cases) {
    const DecodedKey d = DecodeKeySequence(c.bytes, c.final);
    EXPECT_EQ(d.status, c.status) << c.name;
    if (d.status != SequenceStatus::Key) continue;
    EXPECT_EQ(d.key.code, c.key.code) << c.name;
    EXPECT_EQ(d.key.scan, c.key.scan) << c.name;
    EXPECT_EQ(d.key.alt, c.key.alt) << c.name;
    EXPECT_EQ(d.consumed, c.consumed) << c.name;
  }
}

// In a pipe every byte is one key: Esc is Esc, whatever follows.
TEST(Console, PipedBytesAreKeys) {
  StartMemoryConsole(true, "\x1bU\x1b[6~\x1b");
  for (const int code : {0x1B, int{'U'}, 0x1B, int{'['}, int{'6'}, int{'~'}, 0x1B, 0x1B}) EXPECT_EQ(ReadCommandKey(), code);
}

TEST(Console, KeysFollowEachOtherAndLinesShareTheReader) {
  StartMemoryConsole(true, "y\x1b[Bn300\nrest\x1bx");
  EXPECT_EQ(ReadCommandKey(), 'Y');
  EXPECT_EQ(ReadCommandKey(), 0x1B);  // a pipe: the sequence is three keys
  EXPECT_EQ(ReadCommandKey(), '[');
  EXPECT_EQ(ReadCommandKey(), 'B');
  EXPECT_EQ(ReadCommandKey(), 'N');
  EXPECT_EQ(ReadLine(), "300");
  EXPECT_EQ(ReadLine(), "rest\x1bx");  // a piped line ends only at its line end
  EXPECT_EQ(ReadLine(), "");  // end of input: an empty line
  EXPECT_EQ(ReadCommandKey(), 0x1B);
  // A line read from a pipe ends its line on the console itself.
  EXPECT_EQ(TakeMemoryOutput(), "\n\n\n");
}

struct LineCase {
  const char* name;
  std::string keys;
  bool ended;         // Enter, not Esc
  std::string line;
  std::string echo;
};

// The line editor on a terminal, keys typed ahead (all in the buffer at
// once, as a terminal delivers typed-ahead keys in raw mode).
TEST(Console, LineEditorOnATerminal) {
  const LineCase cases[] = {
      {"plain", "1C50\r", true, "1C50", "1C50\n"},
      {"Backspace (DEL)", "1C5\x7f" "0\r", true, "1C0", "1C5\b \b0\n"},
      {"Ctrl+H", "12\x08" "3\r", true, "13", "12\b \b3\n"},
      {"Backspace on an empty line", "\x7f" "5\r", true, "5", "5\n"},
      {"Ctrl+U", "abc\x15" "d\r", true, "d", "abc\b \b\b \b\b \bd\n"},
      {"Esc cancels", "12\x1b", false, "", "12\n"},
      {"Esc cancels with keys typed after it", "12\x1b" "x", false, "", "12\n"},
      {"cursor keys are ignored", "1\x1b[D" "2\r", true, "12", "12\n"},
      {"Alt+key is ignored", "1\x1bx" "2\r", true, "12", "12\n"},
      {"line feed ends it too", "7\n", true, "7", "7\n"},
      {"other control characters are ignored", "4\x01\x02" "2\r", true, "42", "42\n"},
      {"end of input cancels", "12", false, "", "12\n"},
      {"UTF-8 is one character", "\xC3\xBC" "a\x7f\x7f\r", true, "", "\xC3\xBC" "a\b \b\b \b\n"},
  };
  for (const LineCase& c : cases) {
    StartMemoryConsole(false, c.keys, true);
    std::string line = "old";
    EXPECT_EQ(ReadInputLine(line), c.ended) << c.name;
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(TakeMemoryOutput(), c.echo) << c.name;
  }
  // With the output redirected the echo never enters the output.
  StartMemoryConsole(true, "12\x7f" "3\r", true);
  EXPECT_EQ(ReadLine(), "13");
  EXPECT_EQ(TakeMemoryOutput(), "");
  // Keys after the line stay for the next read.
  StartMemoryConsole(false, "5\ru", true);
  EXPECT_EQ(ReadLine(), "5");
  EXPECT_EQ(ReadCommandKey(), 'U');
  // A line stops at the right edge of the screen.
  StartMemoryConsole(false, std::string(100, '9') + "\r", true);
  WriteText("prompt:");
  EXPECT_EQ(ReadLine(), std::string(72, '9'));
}

struct FileTextCase {
  const char* name;
  std::string bytes;
  bool utf8;
  std::string screen;
};

// Bytes from files never form a control sequence on a terminal; redirected they stay.
TEST(Console, FileTextOnATerminal) {
  const FileTextCase cases[] = {
      {"plain", "GAME.EXE", true, "GAME.EXE"},
      {"title sequence", "\x1b]0;owned\x07.EXE", true, "?]0;owned?.EXE"},
      {"clear screen", "\x1b[2J", true, "?[2J"},
      {"8-bit CSI", "A\x9B" "2J", true, "A?2J"},
      {"C1 CSI as UTF-8", "A\xC2\x9B" "2J", true, "A??2J"},
      {"DEL, tab, line feed", "a\x7f\t\n", true, "a???"},
      {"UTF-8 letters", "M\xC3\xBCller \xE2\x82\xAC", true, "M\xC3\xBCller \xE2\x82\xAC"},
      {"UTF-8 letters, other locale", "M\xC3\xBCller", false, "M??ller"},
      {"invalid UTF-8", "\xC3(\xE2\x82 \xF5\x80\x80\x80 \xED\xA0\x80", true, "?(?? ???? ???"},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", true, "?????"},
      {"cut at the end", "x\xE2\x82", true, "x??"},
      {"Latin-1 bytes", "caf\xE9", false, "caf?"},
  };
  for (const FileTextCase& c : cases) {
    StartMemoryConsole(false, "");
    SetMemoryScreen(c.utf8, true);
    WriteFileText(c.bytes);
    EXPECT_EQ(TakeMemoryOutput(), c.screen) << c.name;
    StartMemoryConsole(true, "");
    WriteFileText(c.bytes);
    EXPECT_EQ(TakeMemoryOutput(), c.bytes) << c.name;
  }
  // A letter of several bytes takes one column.
  StartMemoryConsole(false, "");
  WriteFileText("\xC3\xBC\x1b");
  EXPECT_EQ(CursorColumn(), 3);
  WriteFileText("\x01", '.');
  EXPECT_EQ(TakeMemoryOutput(), "\xC3\xBC?.");
}

TEST(Console, DosGlyphsFollowTheCharacterSet) {
  const std::string text = "l\x81tter \x7f";
  StartMemoryConsole(false, "");
  WriteDosText(text);
  EXPECT_EQ(CursorColumn(), 9);
  SetMemoryScreen(false, true);
  WriteDosText(text);
  EXPECT_EQ(TakeMemoryOutput(), "l\xC3\xBCtter \xE2\x8C\x82" "lutter .");
  StartMemoryConsole(true, "");
  WriteDosText(text);
  EXPECT_EQ(TakeMemoryOutput(), "l\xC3\xBCtter \x7f");  // the bytes redirected output always had
}

TEST(Console, ClosedKeyInputAnswersAtOnce) {
  StartMemoryConsole(true, "y300\n", true);
  CloseKeyInput();
  EXPECT_EQ(ReadCommandKey(), 0x1B);  // as after the end of piped input
  EXPECT_EQ(ReadLine(), "");
  EXPECT_TRUE(InputEnded());
}

TEST(Console, TabStopWritesBlanksUpToItsColumn) {
  StartMemoryConsole(true, "");
  SetTabStop(40);
  WriteText("0123456789\tR");
  EndLine();
  WriteText(std::string(45, '-') + "\tR");
  EndLine();
  SetTabStop(-1);
  WriteText("a\tb");
  EXPECT_EQ(TakeMemoryOutput(),
            "0123456789" + std::string(30, ' ') + "R\n" + std::string(45, '-') + "R\na\tb");
}

TEST(Console, RedirectedOutputCarriesNoScreenSequences) {
  StartMemoryConsole(true, "");
  ClearScreen();
  SetOutputWindow(true);
  SetTextColors(TextColor::Black, TextColor::Green);
  GotoXY(5, 3);
  ClearToEndOfLine();
  WriteText("text");
  SetOutputWindow(false);
  EXPECT_EQ(TakeMemoryOutput(), "text");
  EXPECT_TRUE(OutputRedirected());
}

TEST(Console, ScreenOperationsAreAnsiSequences) {
  StartMemoryConsole(false, "");
  ClearScreen();
  SetOutputWindow(true);
  GotoXY(5, 3);
  SetTextColors(TextColor::Black, TextColor::LightGray);
  ClearToEndOfLine();
  SetOutputWindow(false);
  EXPECT_EQ(TakeMemoryOutput(), "\x1b[2J\x1b[H\x1b[2;24r\x1b[2;1H\x1b[4;5H\x1b[30;47m\x1b[K\x1b[r\x1b[1;1H");
  EXPECT_FALSE(OutputRedirected());
}

TEST(Console, NoColourLeavesOutColoursOnly) {
  StartMemoryConsole(false, "");
  SetMemoryScreen(true, false);
  SetTextColors(TextColor::Black, TextColor::LightGray);
  GotoXY(1, 2);
  EXPECT_EQ(TakeMemoryOutput(), "\x1b[2;1H");
}

TEST(Console, FullScreenIsTheAlternateScreenOnce) {
  StartMemoryConsole(false, "");
  EnterFullScreen();
  EnterFullScreen();  // a nested monitor
  LeaveFullScreen();
  EXPECT_EQ(TakeMemoryOutput(), "\x1b[?1049h");
  LeaveFullScreen();
  EXPECT_EQ(TakeMemoryOutput(), "\x1b[r\x1b[0m\x1b[?25h\x1b[?1l\x1b>\x1b[?1049l");
  LeaveFullScreen();  // unbalanced: nothing
  StartMemoryConsole(true, "");
  EnterFullScreen();
  LeaveFullScreen();
  EXPECT_EQ(TakeMemoryOutput(), "");
}

TEST(Console, ClearingTheRestOfTheWindow) {
  StartMemoryConsole(false, "");
  SetOutputWindow(true);
  TakeMemoryOutput();
  for (int i = 0; i < 20; ++i) EndLine();
  WriteText("ab");
  TakeMemoryOutput();
  ClearRestOfWindow();  // rows 22 and 23 of the window, then back
  EXPECT_EQ(TakeMemoryOutput(), "\x1b[K\x1b[23;1H\x1b[2K\x1b[24;1H\x1b[2K\x1b[22;3H");
  StartViewAtTop();  // not at the top: nothing
  EraseCurrentLine();
  EXPECT_EQ(TakeMemoryOutput(), "\r\x1b[K");
  EXPECT_EQ(CursorColumn(), 1);
}

TEST(Console, CursorModelFollowsTheText) {
  StartMemoryConsole(false, "");
  WriteText("abc");
  EXPECT_EQ(CursorColumn(), 4);
  EXPECT_EQ(CursorRow(), 1);
  EndLine();
  EndLine();
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 3);
  // The screen scrolls at its last row.
  for (int i = 0; i < 40; ++i) EndLine();
  EXPECT_EQ(CursorRow(), 25);
  SetOutputWindow(true);
  for (int i = 0; i < 40; ++i) EndLine();
  EXPECT_EQ(CursorRow(), 23);
}

TEST(ConsoleDeathTest, FatalErrorWritesItsLineAndExits) {
  EXPECT_EXIT(
      {
        StartMemoryConsole(true, "");
        FatalError(5, "Not initialized for I/O");
      },
      testing::ExitedWithCode(5), "");
}

// A harness that runs the program many times in one process ends each run
// through the exit hook; without one, and when the hook returns, the
// process ends as before.
struct RunEnded {
  int code;
};
[[noreturn]] void ThrowRunEnded(int code) { throw RunEnded{code}; }
void ReturningHook(int) {}

TEST(ConsoleDeathTest, ExitHookEndsTheRunInPlaceOfTheProcess) {
  SetExitHook(ThrowRunEnded);
  StartMemoryConsole(true, "");
  int code = -1;
  try {
    FatalError(7, "Error reading File");
  } catch (const RunEnded& ended) {
    code = ended.code;
  }
  SetExitHook(nullptr);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(TakeMemoryOutput(), "Error reading File\n");
  EXPECT_EXIT(
      {
        SetExitHook(ReturningHook);
        ExitProgram(3);
      },
      testing::ExitedWithCode(3), "");
}

// A prompt left open on the screen is ended, so that the shell's prompt
// starts on a line of its own; redirected output gets no byte more.
TEST(Console, TheEndEndsALineLeftOpenOnTheScreen) {
  struct Row {
    bool redirected;
    const char* text;
    const char* output;
  };
  SetExitHook(ThrowRunEnded);
  for (const Row& row : {Row{false, "Overwrite (y/n)?", "Overwrite (y/n)?\n"},
                         Row{true, "Overwrite (y/n)?", "Overwrite (y/n)?"}, Row{false, "done\n", "done\n"}}) {
    StartMemoryConsole(row.redirected, "\x1b");
    WriteText(row.text);
    ReadKey();
    try {
      ExitProgram(0);
    } catch (const RunEnded&) {
    }
    EXPECT_EQ(TakeMemoryOutput(), row.output) << row.text;
  }
  SetExitHook(nullptr);
}

// A capture holds exactly what redirected output would get, on a terminal
// too; nothing of it reaches the output, and a run that ends during it
// writes what it held to standard error.
TEST(Console, CaptureHoldsRedirectedTextAndKeepsItOffTheOutput) {
  StartMemoryConsole(false, "");
  SetMemoryScreen(true, true);
  StartOutputCapture();
  EXPECT_TRUE(OutputCaptured());
  EXPECT_FALSE(OutputIsTerminal());
  WriteText("A\tB");
  WriteFileText("\x01\x9A\x1b[2J");
  WriteDosText("\x7F");
  ClearToEndOfLine();
  SetTextColors(TextColor::Green, TextColor::Black);
  EndLine();
  WriteUncaptured("{}\n");
  EXPECT_EQ(TakeCapturedOutput(), "A\tB\x01\x9A\x1b[2J\x7F\n");
  EXPECT_EQ(TakeCapturedOutput(), "");
  WriteText("dropped");
  StopOutputCapture();
  EXPECT_FALSE(OutputCaptured());
  WriteFileText("\x01");
  EndLine();
  EXPECT_EQ(TakeMemoryOutput(), "{}\n?\n");

  SetExitHook(ThrowRunEnded);
  CaptureDiagnostics(true);
  StartOutputCapture();
  WriteText("held");
  try {
    FatalError(4, "zu viele Relokationen");
  } catch (const RunEnded&) {
  }
  SetExitHook(nullptr);
  EXPECT_FALSE(OutputCaptured());
  EXPECT_EQ(TakeDiagnostics(), "heldzu viele Relokationen\n");
  CaptureDiagnostics(false);
  EXPECT_EQ(TakeMemoryOutput(), "");
}

}  // namespace
}  // namespace veltron
