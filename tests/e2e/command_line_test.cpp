// The command line as a Linux user meets it: help, version, long options,
// warnings, many file arguments, folders, dot-less names, exit codes and
// the diagnostics on standard error, through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/dosbox.h"
#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pty_session.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;

constexpr char kSyntaxLine[] = "sorry, file not found, syntax: VELTRON exename [/s] [/p] \n";
constexpr char kLetters[] = "; the option letters are Q, S, P, X and H\n";

Bytes Plain100() {
  fixtures::DosExe exe;
  exe.image = Bytes(100 - 32, 0x90);
  return Build(exe);
}

// The report line of a 100-byte plain program.
std::string Line(const std::string& name) {
  std::string line = name + " ";
  if (line.size() < 13) line.resize(13, ' ');
  return line + "       100 01.01.00 12:00:00 MZ no TP/BP\n";
}

class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"GAME.EXE", "NOEXT", "sub/B.EXE", "sub/deeper/C.EXE", "old.d/PLAIN.EXE"}) {
      dir_.Write(name, Plain100(), fixtures::ExampleTime());
    }
    // A launcher script beside its program, a folder without programs, a FIFO.
    dir_.Write("GAME", fixtures::Text("#!/bin/sh\nexec dosbox GAME.EXE\n"), fixtures::ExampleTime());
    dir_.MakeDir("empty");
    mkfifo((dir_.path() + "fifo").c_str(), 0644);
    mkfifo((dir_.path() + "pipe.exe").c_str(), 0644);
  }
  fixtures::RunResult Run(const std::vector<std::string>& args) {
    return fixtures::RunProgram(VELTRON_BINARY, args, "", dir_.path());
  }
  std::string Path(const std::string& sub = "") const { return "\nPath: " + dir_.path() + sub + "\n"; }
  fixtures::TempDir dir_;
};

TEST_F(CommandLine, ExactOutputsAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int code;
  };
  const std::string d = dir_.path();
  const Case cases[] = {
      {{"--version"}, "VELTRON V1.2\nZep  mar 00/ ek V1.2\n", "", 0},
      // An unknown long option does nothing else, whatever follows.
      {{"--bogus", "GAME"}, "", "veltron: unknown option --bogus\nTry 'veltron --help'.\n", 2},
      {{"/Q", "--jsonl"}, "", "veltron: unknown option --jsonl\nTry 'veltron --help'.\n", 2},
      // With --json the syntax line stays off standard output; the diagnostic says it.
      {{"--json", "NOSUCH"}, "", "veltron: 'NOSUCH': no file matches NOSUCH.EXE\n", 2},
      // Letters that set nothing are named; the group still acts (-zq is /Q).
      {{"-zq", "/Sy?", "GAME"}, Path() + Line("GAME.EXE"),
       std::string("veltron: -zq: 'z' sets nothing") + kLetters + "veltron: /Sy?: 'y?' sets nothing" + kLetters, 0},
      // Every argument in turn under one set of start-up lines; the one that
      // matches nothing gets its syntax line in place and exit code 2.
      {{"/Q", "GAME.EXE", "nothing", "NOEXT"}, Path() + Line("GAME.EXE") + kSyntaxLine + Line("NOEXT"),
       "veltron: 'nothing': no file matches nothing.EXE\n", 2},
      {{"/Q", "sub/B.EXE", "GAME.EXE"}, Path("sub/") + Line("B.EXE") + Path() + Line("GAME.EXE"), "", 0},
      // A folder is its executables; with /S its subtree.
      {{"/Q", "sub"}, Path("sub/") + Line("B.EXE"), "", 0},
      {{"/Q", "/S", "sub/"}, Path("sub/") + Line("B.EXE") + Path("sub/deeper/") + Line("C.EXE"), "", 0},
      {{"/Q", "."}, Path() + Line("GAME.EXE"), "", 0},
      // The no-dot rule looks at the last name only.
      {{"/Q", "./GAME"}, Path() + Line("GAME.EXE"), "", 0},
      {{"/Q", "old.d/PLAIN"}, Path("old.d/") + Line("PLAIN.EXE"), "", 0},
      {{"/Q", d + "old.d/../GAME"}, Path() + Line("GAME.EXE"), "", 0},
      // An existing dot-less file is that file, spelt exactly, unless the
      // program with .EXE lies beside it.
      {{"/Q", "NOEXT"}, Path() + Line("NOEXT"), "", 0},
      {{"/Q", "GAME"}, Path() + Line("GAME.EXE"), "", 0},
      // Nothing found says the mask searched, or that the name is no file.
      {{"/Q", "empty"}, kSyntaxLine, "veltron: 'empty': no file matches empty/*.exe\n", 2},
      {{"/Q", "empty/A*?B.*"}, kSyntaxLine, "veltron: 'empty/A*?B.*': no file matches empty/A*B.exe\n", 2},
      {{"/Q", "fifo"}, kSyntaxLine, "veltron: 'fifo': not a regular file\n", 2},
      {{"/Q", "pipe.exe"}, kSyntaxLine, "veltron: 'pipe.exe': not a regular file\n", 2},
      {{"/Q", "/dev/null"}, kSyntaxLine, "veltron: '/dev/null': not a regular file\n", 2},
      {{"/Q", "noext"}, kSyntaxLine, "veltron: 'noext': no file matches noext.EXE\n", 2},
      {{"/Q"}, kSyntaxLine, "veltron: no file argument given; try 'veltron --help'\n", 2},
      {{"/Q", "nosuch/*.*"}, kSyntaxLine,
       "veltron: cannot read folder '" + d + "nosuch/': No such file or directory\n", 2},
      {{"/Q", "GAME.EXE/*.*"}, kSyntaxLine, "veltron: cannot read folder '" + d + "GAME.EXE/': Not a directory\n", 2},
      // The codes of the DOS program stay as they were.
      {{"/BRUTE=x", "GAME"}, "Error in new Delay value\n", "", 1},
      {{"--json", "/BRUTE=x", "GAME"}, "", "Error in new Delay value\n", 1},
      // A divisor below 55 would fail at once: refused before anything is written.
      {{"/BRUTE=0", "GAME"}, "Error in new Delay value\n", "", 1},
      {{"/BRUTE=54", "GAME"}, "Error in new Delay value\n", "", 1},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const fixtures::RunResult r = Run(c.args);
    EXPECT_EQ(r.output, c.out) << shown;
    EXPECT_EQ(r.errors, c.err) << shown;
    EXPECT_EQ(r.exitCode, c.code) << shown;
  }
}

TEST_F(CommandLine, HelpListsEveryOptionAndDoesNothingElse) {
  const fixtures::RunResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.errors, "");
  EXPECT_EQ(help.output.rfind("Usage: veltron [options] [file ...]\n", 0), 0u) << help.output;
  // One line for each option, at the start of the line.
  for (const char* option : {"/MON", "/NE", "/MZ", "/PE", "/LE", "/NOT", "/DPMI", "/DEB", "/RESTORE", "/BRUTE[=n]",
                             "/V:S", "/V:N", "/V:N2", "/Q", "/S", "/P", "/X", "/H", "/?, -?, --help", "--version",
                             "--no-dialog"}) {
    EXPECT_NE(help.output.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  for (const char* exitCode : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  4 ", "\n  5 ", "\n  130 "}) {
    EXPECT_NE(help.output.find(exitCode), std::string::npos) << exitCode;
  }
  // The DOS forms and a help among other arguments (whose letters are not
  // read as options, so no DOS header and no pause) give the same text.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/?"}, {"-?"}, {"--help", "GAME"}, {"GAME", "--help", "--bogus"}}) {
    const fixtures::RunResult r = Run(args);
    EXPECT_EQ(r.output, help.output) << args[0];
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.exitCode, 0);
  }
  // -h stays the DOS header letter.
  EXPECT_NE(Run({"/Q", "-h", "GAME"}).output.find("GAME.EXE"), std::string::npos);
}

TEST_F(CommandLine, FolderThatCannotBeReadDuringTheWalk) {
  // Root may read any folder: as root the run drops to the user nobody.
  std::string binary = VELTRON_BINARY;
  std::vector<std::string> args = {"/Q", "/S", "sub"};
  if (geteuid() == 0) {
    binary = fixtures::FindOnPath("setpriv");
    if (binary.empty()) GTEST_SKIP() << "running as root and setpriv is not installed";
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", VELTRON_BINARY});
    chmod(dir_.path().c_str(), 0755);
  }
  dir_.Write("sub/locked/D.EXE", Plain100(), fixtures::ExampleTime());
  chmod((dir_.path() + "sub/locked").c_str(), 0);
  const fixtures::RunResult r = fixtures::RunProgram(binary, args, "", dir_.path());
  chmod((dir_.path() + "sub/locked").c_str(), 0755);
  EXPECT_EQ(r.output, Path("sub/") + Line("B.EXE") + Path("sub/deeper/") + Line("C.EXE"));
  EXPECT_EQ(r.errors, "veltron: cannot read folder '" + dir_.path() + "sub/locked/': Permission denied\n");
  EXPECT_EQ(r.exitCode, 2);
}

TEST(ManPage, RendersWithoutWarnings) {
  const std::string man = fixtures::FindOnPath("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed";
  const std::string page = std::string(VELTRON_SOURCE_DIR) + "/doc/veltron.1";
  const fixtures::RunResult r = fixtures::RunProgram(man, {"--warnings", "-l", page});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_NE(r.output.find("--no-dialog"), std::string::npos) << r.output;
}

// Standard input a terminal, standard output a pipe: no question could be
// seen, so none is asked and no prompt waits; standard error says so.
class PipeRule : public testing::Test {
 protected:
  void SetUp() override {
    for (const fixtures::Example& e : fixtures::AllExamples()) {
      if (e.name == "BP7DELAY.EXE" || e.name == "PLAIN.EXE") dir_.Write(e.name, e.bytes, fixtures::ExampleTime());
    }
  }
  fixtures::TempDir dir_;
};

constexpr char kPipeNote[] =
    "veltron: standard output is not a terminal, so no question is asked (as with /X) and nothing waits for a key; "
    "to answer from a pipe, give the keys on standard input: printf 'y' | veltron GAME";

TEST_F(PipeRule, ReportEndsWithoutWaiting) {
  // /H stops twice per file at its " >>>" prompts, /MON would open the
  // monitor, BP7DELAY.EXE would get the repair question.
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/H", "/MON", "/P", "BP7DELAY", "PLAIN"}, dir_.path(),
                               fixtures::PtyOutput::Pipe);
  EXPECT_EQ(session.Wait(20), 0) << session.output() << session.piped();
  EXPECT_NE(session.output().find(kPipeNote), std::string::npos) << session.output();
  const std::string& out = session.piped();
  EXPECT_NE(out.find("BP7DELAY.EXE"), std::string::npos) << out;
  EXPECT_NE(out.find(" Original CRT, Programm uses Delay-Function"), std::string::npos) << out;
  EXPECT_NE(out.find(" >>> Segment list"), std::string::npos) << out;
  EXPECT_NE(out.find("PLAIN.EXE"), std::string::npos) << out;
  EXPECT_EQ(out.find("Patch Delay ok?"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;  // neither screen control nor a monitor
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "BP7DELAY.EX$"));
}

TEST_F(PipeRule, NoDialogDoesTheSameOnATerminalWithoutTheNote) {
  fixtures::PtySession session(VELTRON_BINARY, {"--no-dialog", "/Q", "/H", "/P", "BP7DELAY"}, dir_.path());
  EXPECT_EQ(session.Wait(20), 0) << session.output();
  EXPECT_NE(session.output().find(" >>> back"), std::string::npos) << session.output();
  EXPECT_EQ(session.output().find("Patch Delay ok?"), std::string::npos) << session.output();
  EXPECT_EQ(session.output().find("veltron: "), std::string::npos) << session.output();
}

TEST_F(PipeRule, PipedAnswersStillWork) {
  // Standard input a pipe: its bytes answer, as before (N: no repair).
  const fixtures::RunResult r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "BP7DELAY"}, "n", dir_.path());
  EXPECT_NE(r.output.find("Patch Delay ok?"), std::string::npos) << r.output;
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
