// The file monitor through the real binary: on a pseudo-terminal and with
// piped keys.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pty_session.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;

constexpr char kTitle[] = "***** ek sin l\xC3\xBCtter File-Monitor V1.2: ";
constexpr char kMenu[] = "G)oto O)rig S)earch P)atch E)xe- eX)tend Header U)nass D)ump L)oad Q)uit Esc";

class MonitorRun : public testing::Test {
 protected:
  void SetUp() override {
    // A header of two paragraphs, then 100h NOPs: the entry point at 20h.
    fixtures::DosExe exe;
    exe.headerParagraphs = 2;
    exe.image = Bytes(0x100, 0x90);
    dir_.Write("NOPS.EXE", Build(exe), fixtures::ExampleTime());
  }
  fixtures::TempDir dir_;
};

std::string Hex8(uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

// The unassemble page of ten NOPs from the file address.
std::string NopPage(uint32_t at) {
  std::string page = "\n";
  for (uint32_t i = 0; i < 10; ++i) {
    const std::string offset = Hex8(at + i - 0x20).substr(4);
    page += Hex8(at + i) + " #0000:" + offset + " 90" + std::string(24, ' ') + " NOP    \n";
  }
  return page;
}

// The dump of 256 bytes from the file address (NOPs up to 120h, then reads fail).
std::string NopDump(uint32_t at) {
  std::string dump;
  for (uint32_t line = at; line < at + 0x100; line += 16) {
    dump += Hex8(line) + " ";
    std::string chars = " ";
    for (uint32_t i = line; i < line + 16; ++i) {
      const bool inFile = i < 0x120;
      dump += inFile ? " 90" : " ##";
      chars += inFile ? '.' : '#';
    }
    dump += chars + "\n";
  }
  return dump + std::string(56, ' ') + "\n";
}

TEST_F(MonitorRun, PipedKeysEndOfInputIsEsc) {
  // d: to the dump at the page start; q there only redraws; then the end of
  // the input reads as Esc, which ends the program at once.
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "/MON", "NOPS.EXE"}, "dq", dir_.path());
  EXPECT_EQ(r.exitCode, 0);
  const std::string monitor = std::string(kTitle) + dir_.path() + "NOPS.EXE\n" + kMenu + "\n" + NopPage(0x20) +
                              NopDump(0x20) + NopDump(0x20);
  ASSERT_GE(r.output.size(), monitor.size());
  EXPECT_EQ(r.output.substr(r.output.size() - monitor.size()), monitor) << r.output;
  EXPECT_EQ(r.output.rfind("\nPath: " + dir_.path() + "\nNOPS.EXE", 0), 0u) << r.output;
}

TEST_F(MonitorRun, OnATerminal) {
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/X", "/MON", "NOPS.EXE"}, dir_.path());
  ASSERT_TRUE(session.WaitFor(kMenu)) << session.output();
  ASSERT_TRUE(session.WaitFor("00000029 #0000:0009 90")) << session.output();
  session.Send("\x1b[6~");  // PgDn: the next page
  ASSERT_TRUE(session.WaitFor("00000033 #0000:0013 90")) << session.output();
  session.Send("d");  // the dump from the page start
  ASSERT_TRUE(session.WaitFor("0000002A  90 90 90")) << session.output();
  session.Send("g");  // a file address, typed with the terminal's line editing
  ASSERT_TRUE(session.WaitFor("Goto Fileaddr or (#xxxx:yyyy log addr) :")) << session.output();
  session.Send("4x\x7f" "0\r");  // a typing error, erased
  ASSERT_TRUE(session.WaitFor("00000040  90 90 90")) << session.output();
  session.Send("a");  // logical addresses
  ASSERT_TRUE(session.WaitFor("#0000:0020  90 90 90")) << session.output();
  session.Send("u");
  ASSERT_TRUE(session.WaitFor("00000040 #0000:0020 90")) << session.output();
  session.Send("q");
  EXPECT_EQ(session.Wait(), 0);
  const std::string& out = session.output();
  // The frame: title in black and green on light grey, the menu on line 25,
  // the window of lines 2 to 24; on leaving, the whole screen again, cleared.
  const size_t title = out.find(std::string("\x1b[30;47m") + kTitle + "\x1b[32;47m");
  const size_t menu = out.find(std::string("\x1b[25;1H\x1b[30;47m") + kMenu + "\x1b[37;40m\x1b[2;24r");
  const size_t leave = out.find("\x1b[r\x1b[1;1H\x1b[2J\x1b[H");
  EXPECT_NE(title, std::string::npos) << out;
  EXPECT_LT(title, menu);
  EXPECT_NE(menu, std::string::npos);
  EXPECT_LT(menu, leave);
  EXPECT_NE(leave, std::string::npos);
  const termios modes = session.Modes();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ISIG);
  EXPECT_TRUE(modes.c_iflag & ICRNL);
}

}  // namespace
