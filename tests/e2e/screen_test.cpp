// What a person sees on a terminal: the file monitor on the alternate
// screen, rendered cell by cell with libvterm, the terminal given back
// after every way out, the line editor, the character set and colour
// settings, the window size, and bytes from files that must not reach
// the terminal as control sequences.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/exe_packers.h"
#include "fixtures/ne_builder.h"
#include "fixtures/pty_session.h"
#include "fixtures/run_binary.h"
#include "fixtures/vt_screen.h"

namespace {

using fixtures::Bytes;
using fixtures::PtyOptions;
using fixtures::PtySession;
using fixtures::VtScreen;

constexpr char kMenu[] = "G)oto O)rig S)earch P)atch E)xe- eX)tend Header U)nass D)ump L)oad Q)uit Esc";
constexpr int kBlack = 0, kGreen = 2, kLightGray = 7, kDefault = -1;

class Screen : public testing::Test {
 protected:
  void SetUp() override {
    // A header of two paragraphs, then NOPs with a DEL byte at 30h: the entry point at 20h.
    fixtures::DosExe exe;
    exe.headerParagraphs = 2;
    exe.image = Bytes(0x300, 0x90);
    exe.image[0x10] = 0x7F;
    dir_.Write("NOPS.EXE", Build(exe), fixtures::ExampleTime());
  }
  PtySession* Start(const std::vector<std::string>& args, const PtyOptions& options = {}) {
    session_ = std::make_unique<PtySession>(VELTRON_BINARY, args, dir_.path(), options);
    return session_.get();
  }
  // Waits for text and renders everything so far.
  void Show(const std::string& text) {
    ASSERT_TRUE(session_->WaitFor(text)) << session_->output();
    session_->Settle(0.1);
    screen_->Follow(session_->output());
  }
  // Rows of the screen as text, for failure messages.
  std::string Shown() {
    std::string text;
    for (int r = 0; r < screen_->rows(); ++r) text += screen_->Row(r) + "\n";
    return text;
  }
  // The terminal as it was before the program: the normal screen with the
  // report line, the whole screen scrolling, default colours, the cursor
  // shown, the line discipline unchanged.
  void ExpectTerminalGivenBack() {
    screen_->Follow(session_->output());
    EXPECT_FALSE(screen_->alternateScreen());
    EXPECT_TRUE(screen_->cursorVisible());
    EXPECT_NE(Shown().find("NOPS.EXE         "), std::string::npos) << Shown();
    const termios before = session_->initialModes();
    const termios after = session_->Modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    // Text written now has the default colours, and a line feed on the
    // last row scrolls the whole screen.
    screen_->Feed("\x1b[1;1HTOP\x1b[25;1HZ\n");
    EXPECT_EQ(screen_->Cell(23, 0).text, "Z");
    EXPECT_EQ(screen_->Cell(23, 0).foreground, kDefault);
    EXPECT_EQ(screen_->Cell(23, 0).background, kDefault);
    EXPECT_NE(screen_->Row(0), "TOP");
  }
  fixtures::TempDir dir_;
  std::unique_ptr<PtySession> session_;
  std::unique_ptr<VtScreen> screen_ = std::make_unique<VtScreen>();
};

TEST_F(Screen, MonitorFrameOnTheAlternateScreen) {
  Start({"/Q", "/X", "/MON", "NOPS.EXE"});
  Show("00000029 #0000:0009 90");
  EXPECT_TRUE(screen_->alternateScreen());
  const std::string title = "***** ek sin l\xC3\xBCtter File-Monitor V1.2: ";
  EXPECT_EQ(screen_->Row(0), title + dir_.path() + "NOPS.EXE");
  EXPECT_EQ(screen_->Cell(0, 0).foreground, kBlack);
  EXPECT_EQ(screen_->Cell(0, 0).background, kLightGray);
  const int name = static_cast<int>(title.size()) - 1;  // the u umlaut is one cell
  EXPECT_EQ(screen_->Cell(0, name).foreground, kGreen);
  EXPECT_EQ(screen_->Cell(0, name).background, kLightGray);
  EXPECT_EQ(screen_->Row(24), kMenu);
  EXPECT_EQ(screen_->Cell(24, 0).foreground, kBlack);
  EXPECT_EQ(screen_->Cell(24, 0).background, kLightGray);
  // The window: the page from row 2 on (an empty line first), light grey on black.
  EXPECT_EQ(screen_->Row(1), "");
  EXPECT_EQ(screen_->Row(2).substr(0, 22), "00000020 #0000:0000 90");
  EXPECT_EQ(screen_->Cell(2, 0).foreground, kLightGray);
  EXPECT_EQ(screen_->Cell(2, 0).background, kBlack);
  // The dump below it: the DEL byte is the house glyph.
  session_->Send("d");
  Show("00000020  90 90");
  EXPECT_NE(Shown().find("\xE2\x8C\x82"), std::string::npos) << Shown();
  EXPECT_EQ(screen_->Row(24), kMenu);
  session_->Send("uq");
  EXPECT_EQ(session_->Wait(), 0);
  ExpectTerminalGivenBack();
}

// A packed program's menu fills all 80 columns with the key of its
// unpacked program; the frame does not scroll, and I switches in the window.
TEST_F(Screen, PackedProgramMenuUsesTheLastColumns) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x300, 0x90);
  dir_.Write("PACKED.EXE", fixtures::Pack(exe), fixtures::ExampleTime());
  Start({"/Q", "/X", "/MON", "PACKED.EXE"});
  Show(kMenu + std::string(" I)n"));
  EXPECT_EQ(screen_->Row(24), kMenu + std::string(" I)n"));
  EXPECT_EQ(screen_->Cell(24, 79).background, kLightGray);
  session_->Send("i");
  Show("unpacked program, read-only");
  EXPECT_EQ(screen_->Row(0).substr(0, 5), "*****") << Shown();
  EXPECT_EQ(screen_->Row(24), kMenu + std::string(" I)n"));
  session_->Send("q");
  EXPECT_EQ(session_->Wait(), 0);
}

struct WayOut {
  const char* name;
  std::string keys;   // sent once the monitor waits
  int signal;         // or this signal
  bool piped;         // the keys come from a pipe that then ends
  int exitCode;
};

TEST_F(Screen, EveryWayOutGivesTheTerminalBack) {
  const WayOut cases[] = {
      {"Q", "q", 0, false, 0},
      {"Esc in the dump view", "d\x1b", 0, false, 0},
      {"Esc at the page", "\x1b", 0, false, 0},
      {"end of piped keys", "d", 0, true, 0},
      {"SIGTERM while waiting for a key", "", SIGTERM, false, 128 + SIGTERM},
      {"SIGHUP", "", SIGHUP, false, 128 + SIGHUP},
      {"SIGINT", "", SIGINT, false, 128 + SIGINT},
      {"Ctrl+C", "", 0, false, 128 + SIGINT},
      {"Ctrl+C in a line typed half", "g1C", 0, false, 128 + SIGINT},
  };
  for (const WayOut& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options;
    options.pipedKeys = c.piped;
    options.keys = c.keys;
    Start({"/Q", "/X", "/MON", "NOPS.EXE"}, options);
    screen_ = std::make_unique<VtScreen>();
    if (!c.piped) {
      Show("00000029 #0000:0009 90");
      EXPECT_TRUE(screen_->alternateScreen());
      EXPECT_FALSE(session_->Modes().c_lflag & ICANON);
      if (c.signal != 0) {
        session_->Signal(c.signal);
      } else {
        session_->Send(c.keys);
      }
      if (c.exitCode == 128 + SIGINT && c.signal == 0) {  // then Ctrl+C
        session_->Settle(0.1);
        session_->Send("\x03");
      }
    }
    EXPECT_EQ(session_->Wait(), c.exitCode);
    ExpectTerminalGivenBack();
  }
}

// Ctrl+Z in the monitor: the normal screen and the terminal's own modes
// while the job is stopped; after fg the monitor shows again, drawn anew,
// and takes keys.
TEST_F(Screen, CtrlZInTheMonitorSuspendsAndFgDrawsItAgain) {
  Start({"/Q", "/X", "/MON", "NOPS.EXE"});
  Show("00000029 #0000:0009 90");
  session_->Send("d");
  Show("00000020  90 90");
  session_->Send("\x1a");
  ASSERT_EQ(session_->WaitForStop(), SIGTSTP);
  session_->Settle(0.1);
  ExpectTerminalGivenBack();
  const size_t stopped = session_->output().size();
  session_->Foreground();
  ASSERT_TRUE(session_->WaitFor(kMenu, 20, stopped)) << session_->output().substr(stopped);
  session_->Settle(0.1);
  screen_->Follow(session_->output());
  EXPECT_TRUE(screen_->alternateScreen());
  EXPECT_FALSE(session_->Modes().c_lflag & ICANON);
  EXPECT_EQ(screen_->Row(0).substr(0, 14), "***** ek sin l") << Shown();
  EXPECT_EQ(screen_->Row(24), kMenu);
  EXPECT_NE(Shown().find("00000020  90 90 90"), std::string::npos) << Shown();
  session_->Send("uq");
  EXPECT_EQ(session_->Wait(), 0);
  ExpectTerminalGivenBack();
}

TEST_F(Screen, ReportIsPlainLineOutput) {
  dir_.Write("OTHER.EXE", fixtures::ReadFile(dir_.path() + "NOPS.EXE"), fixtures::ExampleTime());
  Start({"/Q", "*.*"});
  EXPECT_EQ(session_->Wait(), 0);
  EXPECT_EQ(session_->output().find('\x1b'), std::string::npos) << session_->output();
  screen_->Follow(session_->output());
  EXPECT_EQ(screen_->Row(1), "Path: " + dir_.path());
  EXPECT_EQ(screen_->Row(2).substr(0, 9), "NOPS.EXE ");
  EXPECT_EQ(screen_->Row(3).substr(0, 9), "OTHER.EXE");
}

TEST_F(Screen, CharacterSetAndNoColour) {
  PtyOptions options;
  options.environment = {"LC_ALL=C", "NO_COLOR=1"};
  Start({"/Q", "/X", "/MON", "NOPS.EXE"}, options);
  Show("00000029 #0000:0009 90");
  session_->Send("d");
  Show("00000020  90 90");
  // ASCII stand-ins, the same layout, no colour anywhere.
  EXPECT_EQ(screen_->Row(0), "***** ek sin lutter File-Monitor V1.2: " + dir_.path() + "NOPS.EXE");
  EXPECT_EQ(screen_->Row(24), kMenu);
  EXPECT_NE(Shown().find("00000030  7F 90"), std::string::npos) << Shown();
  const std::string& out = session_->output();
  EXPECT_EQ(out.find("\xC3\xBC"), std::string::npos);
  EXPECT_EQ(out.find("\x7f"), std::string::npos);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(screen_->Cell(r, c).foreground, kDefault) << r << "," << c;
      ASSERT_EQ(screen_->Cell(r, c).background, kDefault) << r << "," << c;
    }
  }
  session_->Send("uq");
  EXPECT_EQ(session_->Wait(), 0);
}

TEST_F(Screen, SmallWindowGetsAMessageAndAResizeRedraws) {
  PtyOptions options;
  options.rows = 24;
  Start({"/Q", "/X", "/MON", "NOPS.EXE"}, options);
  VtScreen small(24, 80);
  ASSERT_TRUE(session_->WaitFor("80 x 25")) << session_->output();
  session_->Settle(0.2);
  small.Follow(session_->output());
  EXPECT_EQ(small.Row(0), "The file monitor needs a window of 80 x 25 characters.") << session_->output();
  EXPECT_EQ(small.Row(1), "");
  // Keys still work while the message shows; the grown window shows the screen.
  session_->Send("d");
  session_->Settle(0.2);
  const size_t before = session_->output().size();
  session_->Resize(25, 80);
  ASSERT_TRUE(session_->WaitFor(kMenu)) << session_->output();
  session_->Settle(0.2);
  screen_->Feed(session_->output().substr(before));
  EXPECT_EQ(screen_->Row(24), kMenu);
  EXPECT_EQ(screen_->Row(0).substr(0, 14), "***** ek sin l");
  EXPECT_NE(Shown().find("00000020  90 90 90"), std::string::npos) << Shown();
  session_->Send("uq");
  EXPECT_EQ(session_->Wait(), 0);
}

// The checksum line's OEM characters: DEL is the house glyph, or "." where
// the locale is not UTF-8; redirected, the byte itself.
TEST_F(Screen, ChecksumLineShowsDelAsAGlyph) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x40, 0x90);
  exe.relocStart = 0x3E;  // the header bytes up to it are shown
  exe.headerPatches = {{0x24, {'A', 0x7F, 'B'}}};
  dir_.Write("OEM.EXE", Build(exe), fixtures::ExampleTime());
  Start({"/Q", "/X", "/V:S", "OEM.EXE"});
  EXPECT_EQ(session_->Wait(), 0);
  EXPECT_NE(session_->output().find("A\xE2\x8C\x82" "B"), std::string::npos) << session_->output();
  PtyOptions c;
  c.environment = {"LC_ALL=C"};
  Start({"/Q", "/X", "/V:S", "OEM.EXE"}, c);
  EXPECT_EQ(session_->Wait(), 0);
  EXPECT_NE(session_->output().find("A.B"), std::string::npos) << session_->output();
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "/V:S", "OEM.EXE"}, "", dir_.path());
  EXPECT_NE(r.output.find("A\x7f" "B"), std::string::npos) << r.output;
}

struct LineInput {
  const char* name;
  std::string keys;     // after "g"
  std::string shown;    // the dump's first line after it
};

// The goto prompt's line, typed ahead of the prompt and after it.
TEST_F(Screen, LineInputTypedAheadAndAfterThePrompt) {
  const LineInput cases[] = {
      {"Backspace", "1C5\x7f" "0\r", "000001C0  90"},
      {"Ctrl+H", "1C5\x08" "0\r", "000001C0  90"},
      {"Ctrl+U", "1C5\x15" "40\r", "00000040  90"},
      {"Esc cancels: the same dump again", "1C5\x1b", "00000020  90"},
  };
  for (const bool ahead : {true, false}) {
    for (const LineInput& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", typed ahead" : ", after the prompt"));
      Start({"/Q", "/X", "/MON", "NOPS.EXE"});
      ASSERT_TRUE(session_->WaitFor("00000029 #0000:0009 90")) << session_->output();
      session_->Send("d");
      ASSERT_TRUE(session_->WaitFor(std::string(56, ' ')));
      const size_t before = session_->output().size();
      if (ahead) {
        session_->Send("g" + c.keys);
      } else {
        session_->Send("g");
        ASSERT_TRUE(session_->WaitFor("Goto Fileaddr or (#xxxx:yyyy log addr) :"));
        session_->Send(c.keys);
      }
      ASSERT_TRUE(session_->WaitFor(std::string(56, ' ') + "\r\n", 5)) << session_->output();
      session_->Settle(0.1);
      const std::string after = session_->output().substr(before);
      const size_t line = after.find("\n0000");
      ASSERT_NE(line, std::string::npos) << after;
      EXPECT_EQ(after.substr(line + 1, c.shown.size()), c.shown) << after;
      session_->Send("uq");
      EXPECT_EQ(session_->Wait(), 0);
    }
  }
}

// In a pipe Esc is Esc, whatever follows: D shows the dump, Esc ends the run.
TEST_F(Screen, PipedEscEndsTheRunBeforeTheKeysAfterIt) {
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "/MON", "NOPS.EXE"}, "D\x1bUQ", dir_.path());
  EXPECT_EQ(r.exitCode, 0);
  const std::string closing = std::string(56, ' ') + "\n";
  ASSERT_GE(r.output.size(), closing.size());
  EXPECT_EQ(r.output.substr(r.output.size() - closing.size()), closing) << r.output;  // no page after the dump
}

// File names and header texts with terminal controls: harmless on the
// terminal, byte for byte when redirected.
TEST_F(Screen, BytesFromFilesFormNoControlSequence) {
  const Bytes plain = fixtures::ReadFile(dir_.path() + "NOPS.EXE");
  const std::string names[] = {"\x1b]0;owned\x07.EXE", "\x1b[2J.EXE", "A\x9b" "2J.EXE", "M\xC3\xBCller.EXE"};
  for (const std::string& n : names) dir_.Write(n, plain, fixtures::ExampleTime());
  fixtures::NeProgram ne;
  ne.targetOs = 1;
  ne.stubText = {'1', '6', 'S', 'T', 'U', 'B', 0x1B, '[', '2', 'J', 0};
  ne.segments.resize(1);
  ne.segments[0].data = {0x90, 0x90};
  dir_.Write("STUB.EXE", fixtures::Build(ne), fixtures::ExampleTime());

  Start({"/Q", "/X", "*.*"});
  EXPECT_EQ(session_->Wait(), 0);
  const std::string& out = session_->output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find('\x9b'), std::string::npos);
  screen_->Follow(out);
  const std::string shown = Shown();
  for (const char* text : {"?]0;owned?.EXE   ", "?[2J.EXE         ", "A?2J.EXE         ", "M\xC3\xBCller.EXE          800",
                           " DPMI 16STUB?[2J"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  }
  // Not UTF-8: the letter is two stand-ins.
  PtyOptions c;
  c.environment = {"LC_ALL=C"};
  Start({"/Q", "/X", "M*.*"}, c);
  EXPECT_EQ(session_->Wait(), 0);
  EXPECT_NE(session_->output().find("M??ller.EXE"), std::string::npos) << session_->output();

  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "*.*"}, "", dir_.path());
  EXPECT_EQ(r.exitCode, 0);
  for (const std::string& n : names) {
    EXPECT_NE(r.output.find("\n" + n + " "), std::string::npos) << r.output;
  }
  EXPECT_NE(r.output.find(" DPMI 16STUB\x1b[2J"), std::string::npos) << r.output;
}

TEST_F(Screen, MonitorTitleAndNeNamesFromFiles) {
  fixtures::NeProgram ne;
  ne.targetOs = 2;
  ne.moduleName = "PROG\x1b[2J";
  ne.modules = {"KER\x1b]0;x\x07"};
  ne.segments.resize(1);
  ne.segments[0].data = {0x90, 0x90};
  const std::string name = "\x1b]0;t\x07.EXE";
  dir_.Write(name, fixtures::Build(ne), fixtures::ExampleTime());
  Start({"/Q", "/X", "/MON", name});
  ASSERT_TRUE(session_->WaitFor(kMenu)) << session_->output();
  session_->Settle(0.2);
  session_->Send("x");
  ASSERT_TRUE(session_->WaitFor(" >>> key")) << session_->output();
  session_->Send(" ");
  ASSERT_TRUE(session_->WaitFor("Importname:")) << session_->output();
  session_->Settle(0.2);
  const std::string& out = session_->output();
  EXPECT_EQ(out.find("\x1b]"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find("PROG\x1b"), std::string::npos);
  EXPECT_NE(out.find("PROG?[2J"), std::string::npos) << out;
  EXPECT_NE(out.find("Importname:KER?]0;x?"), std::string::npos) << out;
  screen_->Follow(out);
  EXPECT_NE(Shown().find("File-Monitor V1.2: " + dir_.path() + "?]0;t?.EXE"), std::string::npos) << Shown();
}

}  // namespace
