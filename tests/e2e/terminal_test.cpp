// Screen behaviour on a real pseudo-terminal: the page prompt, the abort
// key, screen sequences, and the terminal modes after every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/pty_session.h"
#include "fixtures/vt_screen.h"

namespace {

constexpr char kPrompt[] = "   >>>>> Go on with key <<<<< ";

class Terminal : public testing::Test {
 protected:
  void SetUp() override {
    // 30 programs: more than a page of report lines.
    fixtures::DosExe exe;
    exe.image = fixtures::Bytes(100, 0x90);
    for (int i = 0; i < 30; ++i) dir_.Write("P" + std::to_string(100 + i) + ".EXE", Build(exe), fixtures::ExampleTime());
  }
  // The modes a terminal has before the program starts: cooked, with echo.
  static void ExpectCookedModes(const termios& modes) {
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_lflag & ISIG);
    EXPECT_TRUE(modes.c_iflag & ICRNL);
  }
  fixtures::TempDir dir_;
};

TEST_F(Terminal, PagePromptWaitsErasesAndContinues) {
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/P", "*.*"}, dir_.path());
  ASSERT_TRUE(session.WaitFor(kPrompt)) << session.output();
  // Line output: no clear screen at the start; 20 report lines precede the
  // prompt (the empty line and the path line count too).
  EXPECT_EQ(session.output().find("\x1b[2J"), std::string::npos);
  EXPECT_NE(session.output().find("P117.EXE"), std::string::npos);
  EXPECT_EQ(session.output().find("P118.EXE"), std::string::npos);
  session.Send(" ");
  ASSERT_TRUE(session.WaitFor("P129.EXE"));
  EXPECT_EQ(session.Wait(), 0);
  // The prompt was erased: back to column 1, clear to the end of the line.
  EXPECT_NE(session.output().find(std::string(kPrompt) + "\r\x1b[K"), std::string::npos) << session.output();
  ExpectCookedModes(session.Modes());
}

TEST_F(Terminal, EscAtThePromptEndsTheRun) {
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/P", "*.*"}, dir_.path());
  ASSERT_TRUE(session.WaitFor(kPrompt));
  session.Send("\x1b");  // a lone Esc: nothing follows
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.output().find("P129.EXE"), std::string::npos);
  // The prompt's line is ended, so that the shell's prompt does not follow it.
  EXPECT_TRUE(session.output().ends_with(std::string(kPrompt) + "\r\n")) << session.output();
  ExpectCookedModes(session.Modes());
}

// Ctrl+C is the terminal's interrupt wherever the run waits: the run ends
// as SIGINT ends it (130), at once, with the terminal's modes given back.
TEST_F(Terminal, CtrlCEndsTheRunWhereverItWaits) {
  fixtures::PascalOptions options;
  options.delayCalled = false;
  for (const char* name : {"GAME1.EXE", "GAME2.EXE", "GAME3.EXE"}) {
    dir_.Write(name, fixtures::PascalExe(options), fixtures::ExampleTime());
  }
  struct Place {
    const char* name;
    std::vector<std::string> arguments;
    std::string keys;      // sent before the place is reached
    std::string waitFor;   // the place
    std::string notAfter;  // what a run that went on would show
  };
  const Place places[] = {
      {"the page prompt", {"/Q", "/X", "/P", "P*.*"}, "", kPrompt, "P129.EXE"},
      {"the first of three questions", {"/Q", "GAME*.*"}, "", "or o)ther divisor:", "GAME2.EXE"},
      {"a line typed half", {"/Q", "GAME*.*"}, "o", " Divisor (55..65535) :", "GAME2.EXE"},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    fixtures::PtySession session(VELTRON_BINARY, place.arguments, dir_.path());
    ASSERT_TRUE(session.WaitFor(place.keys.empty() ? place.waitFor : "or o)ther divisor:")) << session.output();
    if (!place.keys.empty()) {
      session.Send(place.keys);
      ASSERT_TRUE(session.WaitFor(place.waitFor)) << session.output();
      session.Send("30");
    }
    session.Settle(0.1);
    session.Send("\x03");
    EXPECT_EQ(session.Wait(), 128 + SIGINT);
    EXPECT_EQ(session.output().find(place.notAfter), std::string::npos) << session.output();
    ExpectCookedModes(session.Modes());
  }
  // Nothing was written, nothing is left half written.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "GAME1.EX$"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// From a shell, as a person types it: after Esc (0) or Ctrl+C (130) at the
// page prompt the shell's prompt starts a line of its own, below the page
// prompt.
TEST_F(Terminal, TheShellsPromptFollowsOnALineOfItsOwn) {
  if (access("/bin/dash", X_OK) != 0) GTEST_SKIP() << "no /bin/dash to type into";
  struct Row {
    const char* key;
    const char* status;
  };
  for (const Row& row : {Row{"\x1b", "status 0"}, Row{"\x03", "status 130"}}) {
    SCOPED_TRACE(row.status);
    fixtures::PtyOptions options;
    options.environment = {"PS1=$ ", "ENV="};
    fixtures::PtySession shell("/bin/dash", {"-i"}, dir_.path(), options);
    ASSERT_TRUE(shell.WaitFor("$ ")) << shell.output();
    shell.Send(std::string(VELTRON_BINARY) + " /Q /P '*.*'\r");
    ASSERT_TRUE(shell.WaitFor(kPrompt)) << shell.output();
    shell.Settle(0.1);
    shell.Send(row.key);
    shell.Settle(0.2);
    shell.Send("echo status $?\r");
    ASSERT_TRUE(shell.WaitFor(std::string("\n") + row.status)) << shell.output();
    shell.Settle(0.1);
    fixtures::VtScreen screen;
    screen.Follow(shell.output());
    const int row0 = screen.cursorRow();
    // ...$ echo status N / status N / $ : the page prompt's row just above.
    EXPECT_EQ(screen.Row(row0 - 1), row.status);
    EXPECT_EQ(screen.Row(row0 - 2), "$ echo status $?");
    EXPECT_EQ(screen.Row(row0 - 3), std::string(kPrompt).substr(0, std::string(kPrompt).size() - 1));
    shell.Send("exit\r");
    shell.Wait();
  }
}

// Ctrl+Z suspends as in any program: the terminal's own modes while the
// job is stopped; after fg the prompt is shown again and keys work.
TEST_F(Terminal, CtrlZSuspendsAndTheRunGoesOnAfterFg) {
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/P", "*.*"}, dir_.path());
  ASSERT_TRUE(session.WaitFor(kPrompt));
  EXPECT_FALSE(session.Modes().c_lflag & ICANON);
  session.Send("\x1a");
  ASSERT_EQ(session.WaitForStop(), SIGTSTP);
  ExpectCookedModes(session.Modes());
  const size_t stopped = session.output().size();
  session.Foreground();
  ASSERT_TRUE(session.WaitFor("\r\x1b[K" + std::string(kPrompt), 20, stopped)) << session.output().substr(stopped);
  session.Settle(0.1);
  EXPECT_FALSE(session.Modes().c_lflag & ICANON);  // raw again for the key it waits for
  session.Send(" ");
  ASSERT_TRUE(session.WaitFor("P129.EXE"));
  EXPECT_EQ(session.Wait(), 0);
  ExpectCookedModes(session.Modes());
}

TEST_F(Terminal, SignalsFromElsewhereRestoreTheTerminal) {
  for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
    fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/P", "*.*"}, dir_.path());
    ASSERT_TRUE(session.WaitFor(kPrompt));
    EXPECT_FALSE(session.Modes().c_lflag & ICANON);  // raw while it waits for a key
    session.Signal(signalNumber);
    EXPECT_EQ(session.Wait(), 128 + signalNumber);
    ExpectCookedModes(session.Modes());
  }
}

TEST_F(Terminal, FatalErrorRestoresTheTerminal) {
  fixtures::PtySession session(VELTRON_BINARY, {"/BRUTE=x"}, dir_.path());
  EXPECT_EQ(session.Wait(), 1);
  EXPECT_NE(session.output().find("Error in new Delay value"), std::string::npos);
  ExpectCookedModes(session.Modes());
}

TEST_F(Terminal, DialogueAnswersAndALineTypedWithEcho) {
  fixtures::PascalOptions options;
  options.delayCalled = false;
  dir_.Write("GAME.EXE", fixtures::PascalExe(options), fixtures::ExampleTime());
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "GAME"}, dir_.path());
  ASSERT_TRUE(session.WaitFor("or o)ther divisor:"));
  session.Send("o");
  ASSERT_TRUE(session.WaitFor(" Divisor (55..65535) :"));
  // The line is typed into the console's own editor, in raw mode.
  EXPECT_FALSE(session.Modes().c_lflag & ICANON);
  session.Send("3001\x7f\r");  // a typing error, erased with backspace
  ASSERT_TRUE(session.WaitFor(" Divisor:55 =>300 ok?")) << session.output();
  EXPECT_NE(session.output().find("3001\b \b\r\n"), std::string::npos) << session.output();
  session.Send("y");
  ASSERT_TRUE(session.WaitFor("Now overwrite old .exe with .ex$ ?"));
  session.Send("n");
  EXPECT_EQ(session.Wait(), 0);
  ExpectCookedModes(session.Modes());
  const fixtures::Bytes copy = fixtures::ReadFile(dir_.path() + "GAME.EX$");
  const fixtures::Bytes original = fixtures::PascalExe(options);
  ASSERT_EQ(copy.size(), original.size());
  size_t changed = 0;
  for (size_t i = 0; i < copy.size(); ++i) changed += copy[i] != original[i];
  EXPECT_EQ(changed, 2u);  // 300 = 012Ch where 55 = 0037h stood
}

}  // namespace

namespace {

// On a terminal a stale copy is overwritten only after its own question
// (from a pipe the Y to the repair says so): N leaves it as it was.
TEST(TerminalDialogue, AStaleCopyIsOverwrittenOnlyAfterItsQuestion) {
  fixtures::TempDir dir;
  dir.Write("GAME.EXE", fixtures::PascalExe(), fixtures::ExampleTime());
  dir.Write("GAME.EX$", {1, 2, 3});
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "GAME"}, dir.path());
  ASSERT_TRUE(session.WaitFor("or o)ther divisor:")) << session.output();
  session.Send("y");
  ASSERT_TRUE(session.WaitFor("Overwrite (y/n)?")) << session.output();
  session.Send("n");
  ASSERT_TRUE(session.WaitFor("Break, no Patch")) << session.output();
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(fixtures::ReadFile(dir.path() + "GAME.EX$"), (fixtures::Bytes{1, 2, 3}));
}

}  // namespace
