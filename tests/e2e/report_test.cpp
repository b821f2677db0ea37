// The report over folders of executables, through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/ne_builder.h"
#include "fixtures/pe_builder.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;

// A plain DOS program of exactly `size` bytes.
Bytes PlainOfSize(size_t size) {
  fixtures::DosExe exe;
  exe.image = Bytes(size - 32, 0x90);
  return Build(exe);
}

// The name column of an error line: the name, blanks to column 15, three more.
std::string PadName(const std::string& name) { return name + std::string(15 - name.size(), ' ') + "   "; }

// The lines in the order the report sorts names.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  return sorted;
}

class Report : public testing::Test {
 protected:
  fixtures::RunResult Run(std::vector<std::string> args, const std::string& keys = "") {
    return fixtures::RunProgram(VELTRON_BINARY, args, keys, dir_.path());
  }
  void Put(const std::string& name, const Bytes& bytes) { dir_.Write(name, bytes, fixtures::ExampleTime()); }
  fixtures::TempDir dir_;
};

TEST_F(Report, LinesForPlainPackedAndBrokenFiles) {
  Put("GAME.EXE", PlainOfSize(1234));
  Put("PACKED.EXE", Build(fixtures::MarkedProgram(fixtures::Text("LZ91"))));
  Put("TWELVECHARS.EXE", PlainOfSize(99));
  Put("TINY.EXE", Bytes(10, 'M'));
  Put("ABCDEFGH.EXE", Bytes(10, 'M'));
  Put("readme.txt", PlainOfSize(200));
  const auto r = Run({"/Q", "*.*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "\n"
            "Path: " + dir_.path() + "\n"
            "ABCDEFGH.EXE   " "   oh dear, File is either corrupt or a renamed .COM\n"
            "GAME.EXE          1.234 01.01.00 12:00:00 MZ no TP/BP\n"
            "PACKED.EXE          232 01.01.00 12:00:00 MZ LZEXE V0.9 oh dear, Header of the packed file is corrupt\n"
            "TINY.EXE       " "   oh dear, File is either corrupt or a renamed .COM\n"
            "TWELVECHARS.EXE      99 01.01.00 12:00:00 MZ no TP/BP\n");
}

TEST_F(Report, ArgumentsCompleteToExeAndMatchAnyCase) {
  Put("game.exe", PlainOfSize(100));
  Put("GAME.COM", PlainOfSize(100));
  const auto r = Run({"-q", "GAME"});
  EXPECT_EQ(r.output, "\nPath: " + dir_.path() + "\ngame.exe            100 01.01.00 12:00:00 MZ no TP/BP\n");
  const auto com = Run({"/Q", "*.COM"});
  EXPECT_EQ(com.output, "\nPath: " + dir_.path() + "\nGAME.COM            100 01.01.00 12:00:00 MZ no TP/BP\n");
  const auto none = Run({"/Q", "nothing"});
  EXPECT_EQ(none.output, "sorry, file not found, syntax: VELTRON exename [/s] [/p] \n");
  EXPECT_EQ(none.errors, "veltron: 'nothing': no file matches nothing.EXE\n");
  EXPECT_EQ(none.exitCode, 2);
}

TEST_F(Report, SubdirectoriesGetPathBlocksDepthFirst) {
  Put("A.EXE", PlainOfSize(100));
  Put("sub/B.EXE", PlainOfSize(100));
  Put("sub/deeper/C.EXE", PlainOfSize(100));
  Put("empty/notes.txt", {1});
  Put(".hidden/D.EXE", PlainOfSize(100));
  const std::string line = "        " "       100 01.01.00 12:00:00 MZ no TP/BP\n";
  const auto r = Run({"/Q", "/S", dir_.path() + "*.exe"});
  EXPECT_EQ(r.output, "\nPath: " + dir_.path() + "\nA.EXE" + line + "\nPath: " + dir_.path() +
                          "sub/\nB.EXE" + line + "\nPath: " + dir_.path() + "sub/deeper/\nC.EXE" + line);
}

TEST_F(Report, SelectionOptions) {
  Put("DOS.EXE", PlainOfSize(100));
  fixtures::ExtendedExe ne, pe, lx, odd;
  ne.header = fixtures::NeHeader();
  pe.header = fixtures::PeHeader();
  lx.header = fixtures::Text("LX");
  odd.header = fixtures::Text("QQ");
  Put("NE.EXE", Build(ne));
  Put("PE.EXE", Build(pe));
  Put("LX.EXE", Build(lx));
  Put("ODD.EXE", Build(odd));
  Put("SHORT.EXE", Bytes(10, 0));
  auto names = [](const std::string& output) {
    std::string list;
    std::regex first(R"(^(\S+))");
    size_t start = 0;
    while (start < output.size()) {
      const size_t end = output.find('\n', start);
      const std::string line = output.substr(start, end - start);
      std::smatch m;
      if (!line.empty() && line.rfind("Path: ", 0) != 0 && std::regex_search(line, m, first)) list += m[1].str() + " ";
      start = end + 1;
    }
    return list;
  };
  EXPECT_EQ(names(Run({"/Q", "/NE", "*.*"}).output), "NE.EXE SHORT.EXE ");
  EXPECT_EQ(names(Run({"/Q", "/PE", "/LE", "*.*"}).output), "PE.EXE SHORT.EXE ");
  EXPECT_EQ(names(Run({"/Q", "/MZ", "*.*"}).output), "DOS.EXE SHORT.EXE ");
  EXPECT_EQ(names(Run({"/Q", "/NOT", "/MZ", "*.*"}).output), "LX.EXE NE.EXE ODD.EXE PE.EXE SHORT.EXE ");
  EXPECT_EQ(names(Run({"/Q", "/LE", "/MZ", "*.*"}).output), "DOS.EXE SHORT.EXE ");  // LX is not LE
  // The NE program here targets Windows: /DPMI leaves it out.
  EXPECT_EQ(names(Run({"/Q", "/DPMI", "*.*"}).output), "DOS.EXE LX.EXE ODD.EXE PE.EXE SHORT.EXE ");
  const auto kinds = Run({"/Q", "*.exe"}).output;
  EXPECT_NE(kinds.find("LX.EXE              130 01.01.00 12:00:00 LX-Format, no TP/BP\n"), std::string::npos) << kinds;
  // An unknown signature is only classified while the report opens the file.
  EXPECT_NE(kinds.find("ODD.EXE             130 01.01.00 12:00:00 QQ-Format, no TP/BP\n"), std::string::npos) << kinds;
}

// Windows and OS/2 programs whose DOS stub claims more pages than the file
// holds are reported by the header behind LFAnew, exactly as with a stub that
// fits; any other fault beside the claim keeps the file corrupt.
TEST_F(Report, StubsThatClaimMoreThanTheFileHolds) {
  fixtures::Bp7NeOptions windows;
  windows.targetOs = 2;
  const Bytes ne = fixtures::Bp7NeProgram(windows);
  const Bytes pe = fixtures::Build(fixtures::PeProgram{});
  fixtures::ExtendedExe lx, le;
  lx.header = fixtures::LxHeader("LX");
  le.header = fixtures::LxHeader("LE");
  const std::pair<const char*, Bytes> programs[] = {
      {"NE.EXE", ne}, {"PE.EXE", pe}, {"LX.EXE", Build(lx)}, {"LE.EXE", Build(le)}};
  // The page count (04h) raised to two pages more than the file has.
  auto pastEnd = [](Bytes file) {
    fixtures::PutWord(file, 2, 0);
    fixtures::PutWord(file, 4, static_cast<uint16_t>(file.size() / 512 + 2));
    return file;
  };
  for (const auto& [name, bytes] : programs) {
    Put(std::string("fits/") + name, bytes);
    Put(std::string("past/") + name, pastEnd(bytes));
  }
  const auto fits = Run({"/Q", "/X", "fits"});
  const auto past = Run({"/Q", "/X", "past"});
  EXPECT_EQ(past.exitCode, 0);
  std::string expected = fits.output;
  expected.replace(expected.find("fits/"), 5, "past/");
  EXPECT_EQ(past.output, expected);
  for (const char* kind : {" NE Win Bor", " PE32 Link", " LX-Format", " LE-Format"}) {
    EXPECT_NE(past.output.find(kind), std::string::npos) << kind << "\n" << past.output;
  }

  // Beside the claim: a table the NE header puts beyond the file, a header
  // of another kind, a big-endian LX header, a relocation table that is not
  // behind the header fields (a DOS program) or does not fit in the file.
  fixtures::NeProgram cut;
  cut.segments.resize(1);
  cut.headerPatches.push_back({0x22, {0xFF, 0x7F}});
  fixtures::ExtendedExe w3, bigEndian;
  w3.header = fixtures::Text("W3");
  bigEndian.header = fixtures::LxHeader("LX");
  bigEndian.header[2] = 1;
  Bytes dos = ne, relocs = ne;
  fixtures::PutWord(dos, 0x18, 0x1C);
  fixtures::PutWord(relocs, 0x06, 0x4000);
  const std::pair<const char*, Bytes> corrupt[] = {
      {"CUT.EXE", Build(cut)}, {"W3.EXE", Build(w3)}, {"BIGEND.EXE", Build(bigEndian)},
      {"DOS.EXE", dos},        {"RELOCS.EXE", relocs}};
  std::string lines;
  for (const auto& [name, bytes] : corrupt) {
    Put(std::string("corrupt/") + name, pastEnd(bytes));
    lines += PadName(name) + "oh dear, File is either corrupt or a renamed .COM\n";
  }
  const auto r = Run({"/Q", "/X", "corrupt"});
  EXPECT_EQ(r.output.substr(r.output.find('\n', 1) + 1), SortedLines(lines)) << r.output;
}

// An unknown OEM opens the monitor while keys can come; after the end of
// the input it would only end the run, so the report goes on instead.
TEST_F(Report, UnknownOemAfterTheEndOfInputKeepsTheReportGoing) {
  fixtures::ExtendedExe oem;
  oem.headerOffset = 0;
  oem.oemId = 1;
  Put("A.EXE", Build(oem));
  Put("B.EXE", PlainOfSize(100));
  const auto r = Run({"/Q", "*.*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "\nPath: " + dir_.path() + "\nA.EXE                68 01.01.00 12:00:00 MZ unknown OEM\n"
                      "B.EXE               100 01.01.00 12:00:00 MZ no TP/BP\n");
  // With keys to come the monitor opens on the file (Q redraws the dump,
  // the end of input then ends the run as Esc does).
  const auto monitor = Run({"/Q", "*.*"}, "q");
  EXPECT_NE(monitor.output.find("File-Monitor"), std::string::npos);
  EXPECT_EQ(monitor.output.find("B.EXE"), std::string::npos);
}

TEST_F(Report, ChecksumLines) {
  fixtures::DosExe dos;
  dos.image = Bytes(100, 0);
  dos.checksum = 0xBEEF;
  dos.relocStart = 0x40;
  dos.headerPatches.push_back({36, fixtures::Text("Hi\x01")});
  Put("DOS.EXE", Build(dos));
  fixtures::ExtendedExe ne, pe;
  ne.header = fixtures::NeHeader(2, 0x030A, 5, 0x14);
  pe.header = fixtures::PeHeader(0x010B, 2, 0x2A425E19);
  Put("NE.EXE", Build(ne));
  Put("PE.EXE", Build(pe));
  // The OEM field without an extended header makes the DOS program an unknown
  // OEM, which opens the monitor: U and Q leave it.
  const auto r = Run({"/Q", "/V:S", "*.*"}, "uq");
  EXPECT_NE(r.output.find("MZ unknown OEM\n      cksum:48879 header:64  Hi<01>\n\n"), std::string::npos) << r.output;
  // NE and PE programs leave their extended-header offset out of the dump.
  // The NE program's line carries its analysis: a Windows program without
  // entry far calls.
  EXPECT_NE(r.output.find("NE Win\n      cksum:0 header:64   Winver:030A Linker:05.14\n\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\n      cksum:0 header:64   OP4.0 1.2 4.10 Timestamp:2A425E19\n\n"), std::string::npos)
      << r.output;
}

TEST_F(Report, StartUpLinesAndFatalOptions) {
  Put("GAME.EXE", PlainOfSize(100));
  const auto r = Run({"game"});
  EXPECT_EQ(r.exitCode, 0);
  const std::regex startup(
      "\nPatch Program for Borland Pascal 7\nZep  mar 00/ ek V1.2\n"
      "(Original BP 7.0 CRT will overflow on this processor at [0-9]+ MHz\n)?\n\nPath: [\\s\\S]*");
  EXPECT_TRUE(std::regex_match(r.output, startup)) << r.output;
  const auto bad = Run({"/BRUTE=65536", "game"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.output, "Error in new Delay value\n");
  const auto empty = Run({"/Q", "/BRUTE=", "game"});
  EXPECT_EQ(empty.exitCode, 1);
}

TEST_F(Report, FilesThatCannotBeOpened) {
  Put("LOCKED.EXE", PlainOfSize(100));
  ASSERT_EQ(chmod((dir_.path() + "LOCKED.EXE").c_str(), 0), 0);
  const auto r = Run({"/Q", "*.*"});
  if (geteuid() == 0) GTEST_SKIP() << "root may read any file";
  EXPECT_EQ(r.output, "\nPath: " + dir_.path() + "\nLOCKED.EXE        File access denied\n");
}

}  // namespace
