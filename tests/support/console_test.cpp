#include "support/console.h"

#include <gtest/gtest.h>

#include <string>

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
    StartMemoryConsole(true, c.input);
    EXPECT_EQ(ReadCommandKey(), c.code) << c.name;
  }
}

TEST(Console, KeysFollowEachOtherAndLinesShareTheReader) {
  StartMemoryConsole(true, "y\x1b[Bn300\nrest");
  EXPECT_EQ(ReadCommandKey(), 'Y');
  EXPECT_EQ(ReadCommandKey(), 0x18);
  EXPECT_EQ(ReadCommandKey(), 'N');
  EXPECT_EQ(ReadLine(), "300");
  EXPECT_EQ(ReadLine(), "rest");
  EXPECT_EQ(ReadLine(), "");  // end of input: an empty line
  EXPECT_EQ(ReadCommandKey(), 0x1B);
  // A line read from a pipe ends its line on the console itself.
  EXPECT_EQ(TakeMemoryOutput(), "\n\n\n");
}

TEST(Console, KeyWaitingLooksOnlyAtATerminal) {
  StartMemoryConsole(true, "x");
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadCommandKey(), 'X');  // nothing was consumed
  StartMemoryConsole(true, "x", true);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadCommandKey(), 'X');
  EXPECT_FALSE(KeyWaiting());
}

TEST(Console, ClosedKeyInputAnswersAtOnceAndKeepsTheKeys) {
  StartMemoryConsole(true, "y300\n", true);
  CloseKeyInput();
  EXPECT_EQ(ReadCommandKey(), 0x1B);  // as after the end of piped input
  EXPECT_EQ(ReadLine(), "");
  EXPECT_TRUE(InputEnded());
  EXPECT_TRUE(KeyWaiting());  // the typed keys are still there for the abort check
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
  EXPECT_EXIT(
      {
        StartMemoryConsole(true, "\x03", true);
        CheckAbortKey();
      },
      testing::ExitedWithCode(255), "");
  // Ctrl+C still ends the walk when no question is asked any more.
  EXPECT_EXIT(
      {
        StartMemoryConsole(true, "\x03", true);
        CloseKeyInput();
        CheckAbortKey();
      },
      testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace veltron
