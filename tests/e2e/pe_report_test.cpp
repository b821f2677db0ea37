// Report lines of 32-bit Windows programs through the real binary: built
// programs text for text, and the PE programs of the shared corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "fixtures/examples.h"
#include "fixtures/pe_builder.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;
using fixtures::DosStub;
using fixtures::PeProgram;
using fixtures::Section;

namespace fs = std::filesystem;

constexpr uint32_t kCode = fixtures::kSectionCode | fixtures::kSectionExecute | fixtures::kSectionRead;
constexpr uint32_t kData = fixtures::kSectionInitialized | fixtures::kSectionRead | fixtures::kSectionWrite;

class PeReport : public testing::Test {
 protected:
  fixtures::RunResult Run(std::vector<std::string> args) {
    return fixtures::RunProgram(VELTRON_BINARY, args, "", dir_.path());
  }
  void Put(const std::string& name, const Bytes& bytes) { dir_.Write(name, bytes, fixtures::ExampleTime()); }
  fixtures::TempDir dir_;
};

TEST_F(PeReport, LinesAndChecksumLines) {
  PeProgram delphi;
  delphi.stub = DosStub::Borland;
  delphi.timestamp = 0x2A425E19;
  delphi.subsystem = 2;
  delphi.sections = {Section("CODE", 0x1000, 0x400, kCode), Section("DATA", 0x2000, 0x600, kData)};
  Put("DELPHI.EXE", Build(delphi));

  PeProgram basic;
  basic.linkerMajor = 6;
  basic.linkerMinor = 0;
  basic.subsystem = 2;
  basic.osMajor = 4, basic.osMinor = 0, basic.imageMajor = 1, basic.imageMinor = 0;
  basic.subsystemMajor = 4, basic.subsystemMinor = 0;
  basic.timestamp = 0x4D953E03;
  basic.sections[0].data = Bytes(0x20, 0);
  fixtures::Place(basic.sections[0].data, 0x10, fixtures::Text("MSVBVM60.DLL"));
  Put("BASIC.EXE", Build(basic));

  // Borland's linker mark in the DOS header: the line shows the mark only,
  // the checksum line still the versions.
  PeProgram marked;
  marked.stub = DosStub::Borland;
  marked.patches.push_back({28, {0x01, 0x00, 0xFB, 0x30, 0x6A, 0x72}});
  Put("MARKED.EXE", Build(marked));

  // The file ends inside the first section header.
  Bytes cut = Build(PeProgram{});
  cut.resize(fixtures::SectionTableOffset(PeProgram{}) + 20);
  Put("CUT.EXE", cut);

  const auto r = Run({"/Q", "/X", "/V:S", "*.*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "\nPath: " + dir_.path() +
                "\n"
                "BASIC.EXE         1.536 01.01.00 12:00:00 PE32 Link V6.0  GUI MS VB60\n"
                "      cksum:0 header:64   OP4.0 1.0 4.0  Timestamp:4D953E03\n"
                "\n"
                "CUT.EXE             396 01.01.00 12:00:00 PE32 Link V2.25 CON MS oops, access error\n"
                "      cksum:0 header:64   OP4.0 1.2 4.10 Timestamp:12345678\n"
                "\n"
                "DELPHI.EXE        2.048 01.01.00 12:00:00 PE32 Link V2.25 GUI Bor Delphi\n"
                "      cksum:0 header:64   OP4.0 1.2 4.10 Timestamp:2A425E19\n"
                "\n"
                "MARKED.EXE        1.536 01.01.00 12:00:00 PE Tlink V3.0\n"
                "      cksum:0 header:64 Tlink V3.0  OP4.0 1.2 4.10 Timestamp:12345678\n"
                "\n");
}

// A DOS header that fails the DOS checks (0 pages, header size 0, as UEFI
// applications have it) still leads to its PE header; without a valid PE
// header behind LFAnew the file stays corrupt.
TEST_F(PeReport, PeProgramsBehindAMinimalDosHeader) {
  const std::vector<std::pair<size_t, Bytes>> minimal = {{2, {0, 0, 0, 0}}, {8, {0, 0}}};
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, Bytes>> changes;
    uint16_t magic;
  };
  const std::vector<Case> cases = {
      {"EFI.EFI", {}, 0x020B},
      {"EFI32.EFI", {}, 0x010B},
      {"ROM.EFI", {}, 0x0107},                              // no 32-bit optional header
      {"NOSIG.EFI", {{0x80, {'P', 'E', 0, 1}}}, 0x020B},     // no PE signature
      {"NOOPT.EFI", {{0x80 + 20, {0, 0}}}, 0x020B},          // no optional header
      {"FAR.EFI", {{0x3C, {0, 0x10, 0, 0}}}, 0x020B},        // LFAnew beyond the end
      {"ZM.EFI", {{0, {'Z', 'M'}}}, 0x020B},                 // no MZ signature
  };
  for (const Case& c : cases) {
    PeProgram efi;
    efi.stub = DosStub::Plain;
    efi.magic = c.magic;
    efi.subsystem = 10;  // EFI application
    efi.patches = minimal;
    efi.patches.insert(efi.patches.end(), c.changes.begin(), c.changes.end());
    Put(c.name, Build(efi));
  }
  const auto r = Run({"/Q", "/X", "*.EFI"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "\nPath: " + dir_.path() +
                          "\n"
                          "EFI.EFI           1.536 01.01.00 12:00:00 PE32+ Link V2.25\n"
                          "EFI32.EFI         1.536 01.01.00 12:00:00 PE32 Link V2.25\n"
                          "FAR.EFI           oh dear, File is either corrupt or a renamed .COM\n"
                          "NOOPT.EFI         oh dear, File is either corrupt or a renamed .COM\n"
                          "NOSIG.EFI         oh dear, File is either corrupt or a renamed .COM\n"
                          "ROM.EFI           oh dear, File is either corrupt or a renamed .COM\n"
                          "ZM.EFI            oh dear, File is either corrupt or a renamed .COM\n");
}

// Programs compressed by the packers of 32-bit programs: the packer's name
// after the other marks, from the first section a packer named; names that
// only resemble a packer's section names give nothing.
TEST_F(PeReport, PackersBySectionName) {
  struct Case {
    const char* file;
    std::vector<std::string> sections;
    const char* shown;
    std::optional<uint16_t> count = std::nullopt;  // a section count beyond the table
  };
  const std::vector<Case> cases = {
      {"UPX.EXE", {"UPX0", "UPX1", ".rsrc"}, " UPX"},
      {"ASPACK.EXE", {".text", ".data", ".aspack", ".adata"}, " ASPack"},
      {"PETITE.EXE", {".petite"}, " Petite"},
      {"PECOMP.EXE", {"CODE", "PEC2"}, " PECompact"},
      {"MPRESS.EXE", {".MPRESS1", ".MPRESS2"}, " MPRESS"},
      {"NSPACK.EXE", {".nsp0", ".nsp1"}, " NsPack"},
      {"KKRUNCHY.EXE", {"kkrunchy"}, " kkrunchy"},
      {"TWO.EXE", {".petite", "UPX1"}, " Petite"},  // the first one found
      {"LOWER.EXE", {"upx0", ".Aspack", "UPX"}, ""},
      // The table claims 65,535 sections: only those inside the file are read.
      {"MANY.EXE", {".text", ".data"}, "", 0xFFFF},
  };
  for (const Case& c : cases) {
    PeProgram packed;
    packed.sectionCount = c.count;
    packed.sections.clear();
    uint32_t address = 0x1000, offset = 0x400;
    for (const std::string& name : c.sections) {
      packed.sections.push_back(Section(name, address, offset, kCode));
      address += 0x1000;
      offset += 0x200;
    }
    Put(c.file, Build(packed));
  }
  const auto r = Run({"/Q", "/X", "*.*"});
  EXPECT_EQ(r.exitCode, 0);
  for (const Case& c : cases) {
    // The analysis follows name, size, date and time, whose columns end at 42.
    const size_t at = r.output.find(std::string("\n") + c.file + " ");
    ASSERT_NE(at, std::string::npos) << c.file << "\n" << r.output;
    const std::string line = r.output.substr(at + 1, r.output.find('\n', at + 1) - at - 1);
    EXPECT_EQ(line.substr(42), std::string("PE32 Link V2.25 CON MS") + c.shown) << line;
  }
}

// /PE reports the PE examples, and the files that cannot be classified.
TEST_F(PeReport, SelectionAndExamples) {
  for (const fixtures::Example& example : fixtures::FoundationExamples()) Put(example.name, example.bytes);
  const auto r = Run({"/Q", "/X", "/PE", "*.*"});
  EXPECT_EQ(r.output, "\nPath: " + dir_.path() +
                          "\n"
                          "CORRUPT.EXE       oh dear, File is either corrupt or a renamed .COM\n"
                          "DELPHI.EXE        2.048 01.01.00 12:00:00 PE32 Link V2.25 GUI Bor Delphi\n"
                          "RENAMED.EXE       oh dear, File is either corrupt or a renamed .COM\n"
                          "WIN32.EXE         2.560 01.01.00 12:00:00 PE32 Link V6.0  CON MS\n");
}

// The analysis part of each PE program's line in the shared corpus, behind
// name, size, date and time (whose columns end at 42).
TEST(PeCorpus, LinesOfTheRealPrograms) {
  const std::string folder = std::string(VELTRON_CORPUS_DIR) + "/pe";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
  std::map<std::string, std::string> shown;
  for (const char* mask : {"*.exe", "*.dll", "*.ex"}) {
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", folder + "/" + mask});
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    size_t start = 0;
    while (start < r.output.size()) {
      const size_t end = r.output.find('\n', start);
      const std::string line = r.output.substr(start, end - start);
      start = end == std::string::npos ? r.output.size() : end + 1;
      if (line.size() > 42 && line.rfind("Path: ", 0) != 0) shown[line.substr(0, line.find(' '))] = line.substr(42);
    }
  }
  const std::pair<const char*, const char*> expected[] = {
      {"BRYLY2.exe", "PE32 Link V2.55 CON MS"},          // Microsoft's stub text
      {"t32.exe", "PE32 Link V10.0  CON MS"},
      {"Love3GP.exe", "PE32 Link V6.0  GUI MS VB60"},
      {"SMACKW32.DLL", "PE32 Link V2.18 GUI"},           // a stub text of its own
      {"bcc1.ex", "PE32 Link V5.0  GUI Bor BC++"},
      {"bdc1.ex", "PE32 Link V2.25 GUI Bor Delphi"},
  };
  for (const auto& [name, line] : expected) {
    if (!fs::exists(folder + "/" + name)) continue;
    ASSERT_TRUE(shown.count(name)) << name;
    EXPECT_EQ(shown.at(name), line) << name;
  }
}

}  // namespace
