#include "target/open.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "exe/program.h"
#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "console/console.h"
#include "support/files.h"
#include "target/target.h"

namespace veltron {
namespace {

using fixtures::Bytes;

// Each opening makes a fresh program of the file.
class Opening : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }
  int16_t Open(const Bytes& bytes) { return OpenProgramFile(dir_.Write("T.EXE", bytes), program_); }
  fixtures::TempDir dir_;
  Program program_;
  const TargetValues& target = program_.target;
};

fixtures::DosExe Plain() {
  fixtures::DosExe exe;
  exe.image = Bytes(64, 0x90);
  return exe;
}

TEST_F(Opening, BrokenHeadersGiveTheirCodes) {
  using Change = void (*)(fixtures::DosExe&);
  struct Case {
    const char* name;
    Change change;  // applied to a plain program
    int16_t code;
  };
  const Case cases[] = {
      {"no signature", [](fixtures::DosExe& e) { e.signature = "XY"; }, 20},
      {"image larger than the file", [](fixtures::DosExe& e) { e.pages = 9; }, 20},
      {"pages 0 with a page rest", [](fixtures::DosExe& e) { e.pages = 0, e.pageRest = 5; }, 20},
      {"image size 0", [](fixtures::DosExe& e) { e.pages = 0, e.pageRest = 0; }, 20},
      {"reloc_start 27", [](fixtures::DosExe& e) { e.relocStart = 27; }, 20},
      {"header shorter than 32 bytes", [](fixtures::DosExe& e) { e.headerParagraphs = 1; }, 20},
      {"15001 relocations", [](fixtures::DosExe& e) { e.relocCount = 15001; }, 28},
      {"relocation table past the end", [](fixtures::DosExe& e) { e.relocCount = 200; }, 100},
      // The detection's own 21 for a missing extended header is not the result.
      {"extended header offset 0", [](fixtures::DosExe& e) { e.relocStart = 64; }, 0},
  };
  EXPECT_EQ(Open(Bytes(63, 'M')), 20) << "63 bytes";
  for (const Case& c : cases) {
    fixtures::DosExe exe = Plain();
    c.change(exe);
    const int16_t code = Open(Build(exe));
    EXPECT_EQ(code, c.code) << c.name;
    const char* text = c.code == 20   ? "oh dear, File is either corrupt or a renamed .COM"
                       : c.code == 28 ? "sorry too much relocations"
                       : c.code == 0  ? "ok"
                                      : "oops, access error";
    EXPECT_EQ(ErrorText(code), text) << c.name;
  }
}

TEST_F(Opening, SizesAddressesAndKind) {
  fixtures::DosExe e;
  e.signature = "ZM";
  e.headerParagraphs = 0x20;
  e.cs = 0x10;
  e.ip = 0x100;
  e.image = Bytes(0x300, 0);
  ASSERT_EQ(Open(Build(e)), 0);
  EXPECT_EQ(target.kindText, "MZ");
  EXPECT_EQ(target.ExeKind, kKindDos);
  EXPECT_EQ(target.headerBytes, 0x200);
  EXPECT_EQ(target.dosEntryAddress, 0x400);
  EXPECT_EQ(target.imageSize, 0x500);
  EXPECT_EQ(target.targetName, "T");
  EXPECT_EQ(target.targetExt, ".EXE");

  fixtures::DosExe pages = Plain();
  pages.pages = 3;
  pages.pageRest = 100;
  pages.trailing = Bytes(2000, 0);
  ASSERT_EQ(Open(Build(pages)), 0);
  EXPECT_EQ(target.imageSize, 1124);
  pages.pageRest = 0;
  ASSERT_EQ(Open(Build(pages)), 0);
  EXPECT_EQ(target.imageSize, 1536);

  // A 64-byte file with Pages 1 and PageRest 64 opens as DOS.
  fixtures::DosExe tiny;
  tiny.pages = 1;
  tiny.pageRest = 64;
  Bytes bytes = Build(tiny);
  bytes.resize(64, 0);
  ASSERT_EQ(Open(bytes), 0);
  EXPECT_EQ(target.ExeKind, kKindDos);
}

TEST_F(Opening, RelocationTableLoadsAndFindsEntries) {
  fixtures::DosExe e = Plain();
  for (uint16_t i = 0; i < 15000; ++i) e.relocs.push_back({static_cast<uint16_t>(i * 2), 0x12});
  ASSERT_EQ(Open(Build(e)), 0);
  ASSERT_EQ(target.RelocTable.size(), 15000u);
  const RelocLookup hit = FindRelocEntry(target, 0x00120006);
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.entry, 0x00120006u);
  EXPECT_EQ(hit.fileAddress, 0x1C + 4 * 3);
  const RelocLookup miss = FindRelocEntry(target, 0x00130006);
  EXPECT_FALSE(miss.found);
  EXPECT_EQ(miss.fileAddress, -1);
}

TEST_F(Opening, ExtendedHeadersAreClassifiedQuietly) {
  struct Case {
    Bytes header;
    uint8_t kind;
    const char* text;
  };
  const Case cases[] = {
      {fixtures::NeHeader(), kKindNe, "NE"},
      {fixtures::PeHeader(), kKindPe, "PE"},
      {fixtures::Text("LX"), kKindLx, "LX"},
      {fixtures::Text("LE"), kKindLe, "LE"},
      {fixtures::Text("W3"), kKindW3, "W3"},
      {fixtures::Text("MP"), kKindMp, "MP"},
      {fixtures::Text("QQ"), kKindOther, "QQ"},
  };
  for (const Case& c : cases) {
    fixtures::ExtendedExe e;
    e.header = c.header;
    ASSERT_EQ(Open(Build(e)), 0);
    EXPECT_EQ(target.ExeKind, c.kind) << c.text;
    EXPECT_EQ(target.kindText, c.text);
    EXPECT_EQ(program_.newHeaderOffset, 0x80u);
    EXPECT_EQ(program_.opened, ExtendedFinding::Kind);
  }
  EXPECT_EQ(TakeMemoryOutput(), "");
  // An extended header right at the end: the signature reads as two zero bytes.
  fixtures::ExtendedExe atEnd;
  Bytes file = Build(atEnd);
  file.resize(0x80);
  EXPECT_EQ(Open(file), 100);
  EXPECT_EQ(target.ExeKind, kKindOther);
}

TEST_F(Opening, OemFieldsWithoutExtendedHeader) {
  fixtures::ExtendedExe e;
  e.headerOffset = 0;
  e.oemId = 1;
  ASSERT_EQ(Open(Build(e)), 0);
  EXPECT_EQ(target.reportNote, "unknown OEM");
  EXPECT_EQ(program_.opened, ExtendedFinding::UnknownOem);
  EXPECT_EQ(TakeMemoryOutput(), "");
}

// An opening starts the program afresh: nothing of the program it held
// before (its mark, relocations, extended header) is left.
TEST_F(Opening, AProgramOpenedAgainKeepsNothingOfTheLastOne) {
  fixtures::DosExe marked = fixtures::MarkedProgram(fixtures::Text("LZ91"));
  marked.relocs = {{0x10, 0}};
  ASSERT_EQ(Open(Build(marked)), 0);
  ASSERT_EQ(program_.mark.name, "LZEXE V0.9");
  ASSERT_EQ(target.RelocTable.size(), 1u);
  fixtures::ExtendedExe ne;
  ne.header = fixtures::NeHeader();
  ASSERT_EQ(Open(Build(ne)), 0);
  ASSERT_EQ(target.ExeKind, kKindNe);
  ASSERT_EQ(Open(Build(Plain())), 0);
  EXPECT_EQ(target.ExeKind, kKindDos);
  EXPECT_EQ(target.kindText, "MZ");
  EXPECT_EQ(target.reportNote, "");
  EXPECT_TRUE(target.RelocTable.empty());
  EXPECT_EQ(program_.mark.name, "");
  EXPECT_EQ(program_.newHeaderOffset, 0u);
  EXPECT_EQ(program_.opened, ExtendedFinding::None);
}

}  // namespace
}  // namespace veltron

namespace veltron {
namespace {

int DenyOpen(const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}

TEST_F(Opening, OpenFailuresGiveTheSystemCode) {
  const std::string path = dir_.Write("T.EXE", Build(Plain()));
  fileHooks.open = DenyOpen;
  EXPECT_EQ(OpenProgramFile(path, program_), 5);
  ResetFileHooks();
  EXPECT_FALSE(program_.bytes.IsOpen());
  EXPECT_EQ(target.fullName, path);
  EXPECT_EQ(OpenProgramFile(dir_.path() + "missing.exe", program_), 2);
  EXPECT_FALSE(program_.bytes.IsOpen());
}

}  // namespace
}  // namespace veltron

namespace veltron {
namespace {

// Every example opens from an image in memory exactly as from its file:
// the same answer, header values, classification, mark and relocations.
TEST(OpeningAnImage, GivesWhatTheFileGives) {
  fixtures::TempDir dir;
  for (const fixtures::Example& example : fixtures::AllExamples()) {
    SCOPED_TRACE(example.name);
    const std::string path = dir.Write(example.name, example.bytes);
    Program fromFile;
    const int16_t fileCode = OpenProgramFile(path, fromFile);
    const TargetValues& file = fromFile.target;
    EXPECT_GE(fromFile.bytes.Descriptor(), 0);

    Program fromImage;
    const int16_t imageCode = OpenProgram(ByteSource::OfImage(example.bytes), path, fromImage);
    const TargetValues& target = fromImage.target;
    EXPECT_EQ(imageCode, fileCode);
    EXPECT_EQ(fromImage.openedError, fromFile.openedError);
    EXPECT_EQ(fromImage.openedPosition, fromFile.openedPosition);
    EXPECT_EQ(fromImage.opened, fromFile.opened);
    EXPECT_EQ(fromImage.newHeaderOffset, fromFile.newHeaderOffset);
    EXPECT_EQ(fromImage.mark.text, fromFile.mark.text);
    EXPECT_EQ(target.fileSize, file.fileSize);
    EXPECT_EQ(target.targetName, file.targetName);
    EXPECT_EQ(target.kindText, file.kindText);
    EXPECT_EQ(target.ExeKind, file.ExeKind);
    EXPECT_EQ(target.reportNote, file.reportNote);
    EXPECT_EQ(target.dosEntryAddress, file.dosEntryAddress);
    EXPECT_EQ(target.imageSize, file.imageSize);
    EXPECT_EQ(0, std::memcmp(target.header.raw, file.header.raw, sizeof file.header.raw));
    EXPECT_EQ(target.RelocTable, file.RelocTable);
    EXPECT_EQ(fromImage.bytes.Descriptor(), -1);
    EXPECT_EQ(fromImage.FileDescriptor(), -1);
  }
}

}  // namespace
}  // namespace veltron
