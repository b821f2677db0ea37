#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <string>

#include "exe/pe.h"
#include "exe/unpack_target.h"
#include "fixtures/exe_builder.h"
#include "fixtures/exe_packers.h"
#include "fixtures/pe_builder.h"
#include "monitor/monitor_fixture.h"
#include "support/format.h"

namespace veltron {
namespace {

using fixtures::Bytes;

class Monitor : public MonitorTest {
 protected:
  // Runs the monitor with the keys, which must leave it; gives its output.
  // The monitor runs on a copy of the caller's program and tables.
  std::string Run(char command, int32_t address, const std::string& keys, bool redirected = true,
                  bool keysFromTerminal = false) {
    StartMemoryConsole(redirected, keys, keysFromTerminal);
    FileMonitor(run_, program_, tables_, command, address);
    return TakeMemoryOutput();
  }
  // The address of the dump drawn after the first one.
  static std::string SecondDump(const std::string& out) {
    const std::string closing = std::string(56, ' ') + "\n";
    size_t at = out.find(closing);
    if (at == std::string::npos) return "";
    for (at += closing.size(); at < out.size(); at = out.find('\n', at) + 1) {
      if (out.compare(at + 8, 2, "  ") == 0 && out.find_first_not_of("0123456789ABCDEF", at) == at + 8) {
        return out.substr(at, 8);
      }
      if (out.find('\n', at) == std::string::npos) break;
    }
    return "";
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // What the monitor loaded was its own: the caller's program is still the
  // file it opened, under its name and reading that file's bytes, and
  // nothing was loaded into the caller's tables.
  void ExpectCallerKept(const std::string& name, const Bytes& file) const {
    EXPECT_EQ(program_.target.fullName, name);
    EXPECT_EQ(program_.target.fileSize, static_cast<int64_t>(file.size()));
    Reader reader(program_.bytes);
    Bytes read(file.size() + 1);
    EXPECT_EQ(reader.Peek(0, read.data(), read.size()), file.size());
    read.pop_back();
    EXPECT_EQ(read, file);
    EXPECT_EQ(tables_.segments.count, 0);
  }
};

constexpr char kMenu[] = "G)oto O)rig S)earch P)atch E)xe- eX)tend Header U)nass D)ump L)oad Q)uit Esc";

// A header of two paragraphs and an image of n bytes 0, 1, 2, ...
Bytes CountingExe(size_t n, uint16_t ip = 0) {
  fixtures::DosExe exe = SmallDos(Bytes(n));
  for (size_t i = 0; i < n; ++i) exe.image[i] = static_cast<uint8_t>(i);
  exe.ip = ip;
  return Build(exe);
}

TEST_F(Monitor, TitleMenuAndFirstDump) {
  Open(CountingExe(0x200));
  const std::string out = Run('D', 0, "UQ");
  const std::string title = "***** ek sin l\xC3\xBCtter File-Monitor V1.2: " + program_.target.fullName + "\n";
  EXPECT_EQ(out.rfind(title + kMenu + "\n00000000  4D 5A ", 0), 0u) << out;
  EXPECT_NE(out.find("\n00000000  4D 5A 20 00 02 00 00 00 02 00 00 00 FF FF 00 00 MZ .............\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n000000F0  D0 D1 "), std::string::npos);
  EXPECT_EQ(out.find("\n00000100  "), std::string::npos);  // 256 bytes
  EXPECT_NE(out.find(std::string(56, ' ') + "\n\nStart of File\n"), std::string::npos);  // then U at 0
}

TEST_F(Monitor, DumpViewKeys) {
  Open(CountingExe(0x200, 0x0123));
  struct Case {
    std::string keys;
    int32_t second;  // the address of the second dump
  } const cases[] = {
      {"\x03", 0x100}, {"\x18", 0x100},  // PgDn, Down
      {"\x12", 0}, {"\x05", 0},          // PgUp, Up at 0 stay at 0
      {"\x17", 0x120},                   // End: file size - 256
      {"\x11", 0},                       // Home
      {"T", 0x143},                      // the DOS entry point
      {"M", 0x143},
      {"Q", 0},                          // Q only draws the dump again
      {"D", 0}, {"Z", 0},                // no effect
      {"G40\n", 0x40}, {"G\n", 0},       // no address: the same dump again
      {"X", 0},
  };
  for (const Case& c : cases) {
    const std::string out = Run('D', 0, c.keys + "UQ");
    EXPECT_EQ(SecondDump(out), Hex8(static_cast<uint32_t>(c.second))) << c.keys << "\n" << out;
  }
  EXPECT_NE(Run('D', 0, "XUQ").find("File has no extended Header\n00000000  4D 5A"), std::string::npos);
}

TEST_F(Monitor, ExtendShowsThePeHeaderAndDrawsTheDumpAgain) {
  Open(fixtures::Build(fixtures::PeProgram{}));
  // X, a key for the header view, then back to the same dump.
  const std::string out = Run('D', 0x400, "X UQ");
  const size_t view = out.find("00000080  PE-EXE with Extended Header\n");
  ASSERT_NE(view, std::string::npos) << out;
  EXPECT_NE(out.find(">>> back\n00000400  ", view), std::string::npos) << out;
}

// The monitor starts with what its caller had loaded of the tables: O goes
// to the PE entry point only once the caller's analysis has found it.
TEST_F(Monitor, StartsWithTheCallersTables) {
  fixtures::PeProgram pe;
  pe.sections = {fixtures::Section(".text", 0x1000, 0x400, fixtures::kSectionCode | fixtures::kSectionExecute)};
  pe.entryPoint = 0x1010;
  Open(fixtures::Build(pe));
  EXPECT_EQ(SecondDump(Run('D', 0x100, "OUQ")), "00000000");  // nothing loaded: no entry found
  Examination e(program_);
  LoadPeHeader(e);
  ASSERT_EQ(e.tables.entryFileAddress, 0x410);
  tables_ = e.tables;
  EXPECT_EQ(SecondDump(Run('D', 0x100, "OUQ")), "00000410");
}

// The header view takes its keys; the view is drawn again at the same place
// below it, and the first PgDn after it goes on by 256 bytes.
TEST_F(Monitor, PgDnAfterTheHeaderViewGoesOn) {
  Open(CountingExe(0x400));
  const std::string out = Run('D', 0x20, "E  \x03UQ");
  EXPECT_EQ(Count(out, "\n00000020  00 01 02"), 2u) << out;
  const size_t back = out.find(">>> back");
  ASSERT_NE(back, std::string::npos) << out;
  const size_t again = out.find("\n00000020  00 01 02", back);
  EXPECT_NE(out.find("\n00000120  00 01 02", again), std::string::npos) << out;
}

TEST_F(Monitor, EndOnASmallFileKeepsTheAddress) {
  Open(CountingExe(100 - 32));
  const std::string out = Run('D', 0x10, "\x17UQ");
  EXPECT_EQ(Count(out, "\n00000010  "), 2u);
}

TEST_F(Monitor, AddressColumnToggles) {
  Open(CountingExe(0x200));
  // a toggles to logical addresses; F1 (lower-case a) and Alt+X change nothing.
  const std::string out = Run('D', 0x20, "a\x1bOP\x1bxaUQ", true, true);
  EXPECT_EQ(Count(out, "\n00000020  00 01 02"), 2u);
  EXPECT_EQ(Count(out, "\n#0000:0000  00 01 02"), 3u);
}

TEST_F(Monitor, UnassembleAndBack) {
  Open(Build(SmallDos(Bytes(0x200, 0x90))));
  // From the unassemble view D shows the dump at the start of its page
  // (ten NOPs a page: the second page starts at 2Ah).
  const std::string out = Run('U', 0x20, "\x03" "DUQ");
  EXPECT_NE(out.find("\n0000002A  90 90 90"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n00000020  90"), std::string::npos);  // no dump at the first page
}

TEST_F(Monitor, LoadKeepsTheTitleAndTheCallersProgram) {
  Open(CountingExe(0x200));
  const std::string first = program_.target.fullName;
  fixtures::DosExe other = SmallDos(Bytes(0x100, 0xEE));
  dir_.Write("OTHER.EXE", Build(other));
  const std::string out = Run('D', 0, "Lother\nUQ");
  EXPECT_EQ(out.rfind("***** ek sin l\xC3\xBCtter File-Monitor V1.2: " + first + "\n", 0), 0u);
  EXPECT_NE(out.find("\n00000020  EE EE EE"), std::string::npos);  // the second dump: the loaded file
  ExpectCallerKept(first, CountingExe(0x200));
}

TEST_F(Monitor, AFailedLoadLeavesTheViewWithoutTarget) {
  Open(CountingExe(0x200));
  const std::string out = Run('D', 0x40, "Lmissing\nUQ");
  // The dump of the closed target writes nothing; the page decodes zeros.
  const size_t error = out.find("Load File:\nError reading File\n");
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_NE(out.find("\n00000040 ", error), std::string::npos) << out;
  EXPECT_EQ(out.find("\n00000040  ", error), std::string::npos) << out;
  ExpectCallerKept(dir_.path() + "T.EXE", CountingExe(0x200));
}

// The unpacked program the monitor switches to is its own: the caller still
// holds the packed file afterwards, whether the monitor was left on the
// unpacked program or on the file again.
TEST_F(Monitor, TheUnpackedProgramStaysInTheMonitor) {
  const Bytes packed = fixtures::Pack(SmallDos(Bytes(0x100, 0x90)));
  Open(packed, "GAME.EXE");
  ASSERT_TRUE(IsUnpackable(program_));
  const std::string mark = program_.mark.name;
  for (const std::string keys : {"IUQ", "IIUQ"}) {
    const std::string out = Run('D', 0, keys);
    const size_t shown = out.find("unpacked program, read-only; I shows the file again\n");
    EXPECT_NE(shown, std::string::npos) << keys << "\n" << out;
    EXPECT_EQ(out.find("the file as it is\n", shown) != std::string::npos, keys == "IIUQ") << keys << "\n" << out;
    ExpectCallerKept(dir_.path() + "GAME.EXE", packed);
    EXPECT_TRUE(program_.target.unpackedFrom.empty()) << keys;
    EXPECT_EQ(program_.mark.name, mark) << keys;
  }
}

TEST_F(Monitor, ScreenForm) {
  Open(CountingExe(0x200));
  const std::string out = Run('Q', 0, "", false);
  const std::string expected = std::string("\x1b[?1049h\x1b[2J\x1b[H") +
                               "\x1b[30;47m***** ek sin l\xC3\xBCtter File-Monitor V1.2: " +
                               "\x1b[32;47m" + program_.target.fullName + "\n\x1b[25;1H\x1b[30;47m" + kMenu +
                               "\x1b[37;40m\x1b[2;24r\x1b[2;1H" + "\x1b[r\x1b[1;1H\x1b[2J\x1b[H" +
                               "\x1b[r\x1b[0m\x1b[?25h\x1b[?1l\x1b>\x1b[?1049l";
  EXPECT_EQ(out, expected);
}

TEST_F(Monitor, EscEndsTheProgram) {
  Open(CountingExe(0x200));
  EXPECT_EXIT(Run('D', 0, "\x1b"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(Run('U', 0, "\x1b"), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veltron
