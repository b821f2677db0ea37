#include "exe/opening.h"
#include "exe/pe.h"

#include <gtest/gtest.h>

#include "exe/exthdr.h"
#include "fixtures/examined_program.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pe_builder.h"
#include "console/console.h"
#include "console/console_sink.h"

namespace veltron {
namespace {

using fixtures::Bytes;
using fixtures::PeProgram;
using fixtures::Section;

constexpr uint32_t kCodeFlags = fixtures::kSectionCode | fixtures::kSectionExecute | fixtures::kSectionRead;
constexpr uint32_t kDataFlags = fixtures::kSectionInitialized | fixtures::kSectionRead | fixtures::kSectionWrite;

// Programs opened from memory, each with a fresh examination; the views
// write to the memory console.
class PeView : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }
  int16_t Open(const Bytes& bytes) { return opened_.OpenImage(bytes); }
  // Opens the file quietly, then runs the detection as the monitor's
  // eX)tend command does, with the keys given.
  std::string ShowFromMonitor(const Bytes& file, const std::string& keys, int16_t& error) {
    EXPECT_EQ(Open(file), 0);
    StartMemoryConsole(true, keys);
    EXPECT_EQ(ShowExtendedFromMonitor(opened_, out_, error), ViewEnd::kBack);
    return TakeMemoryOutput();
  }
  Examination& e() { return opened_.exam(); }
  ProgramTables& tables() { return opened_.tables(); }
  int16_t pendingError() { return opened_.reader().error; }
  ExaminedProgram opened_;
  ConsoleSink out_;
};

// A program whose entry point lies in its second section, behind an
// optional header of unusual size.
PeProgram TwoSectionProgram() {
  PeProgram p;
  p.optionalSize = 0xF0;
  p.timestamp = 0x2A425E19;
  p.entryPoint = 0x2010;
  p.sections = {Section(".text", 0x1000, 0x400, kCodeFlags), Section(".data", 0x2000, 0x600, kDataFlags)};
  p.sections[0].virtualSize = 0x1234;
  return p;
}

TEST_F(PeView, LoadingFillsTheRecordsAndTheLayout) {
  const PeProgram p = TwoSectionProgram();
  ASSERT_EQ(Open(fixtures::Build(p)), 0);
  tables().entryFileAddress = -1;
  LoadPeHeader(e());
  EXPECT_EQ(pendingError(), 0);
  EXPECT_EQ(opened_.target().ExeKind, kKindPe);
  const PeHeaderRecord& header = tables().pe.header;
  const PeOptionalRecord& optional = tables().pe.optional;
  const PeSectionRecord& section = tables().pe.section;
  const ExtendedLayoutRecord& layout = tables().layout;
  EXPECT_EQ(header.raw[0], 'P');
  EXPECT_EQ(header.Machine, 0x014C);
  EXPECT_EQ(header.NumberOfSections, 2);
  EXPECT_EQ(header.TimeDateStamp, 0x2A425E19u);
  EXPECT_EQ(header.SizeOfOptionalHeader, 0xF0);
  EXPECT_EQ(optional.Magic, 0x010B);
  EXPECT_EQ(optional.MajorLinkerVersion, 2);
  EXPECT_EQ(optional.MinorLinkerVersion, 25);
  EXPECT_EQ(optional.AddressOfEntryPoint, 0x2010u);
  EXPECT_EQ(optional.MinorSubsystemVersion, 10);
  EXPECT_EQ(optional.Subsystem, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(section.Name), 8), std::string(".text\0\0\0", 8));
  EXPECT_EQ(section.VirtualSize, 0x1234u);
  // The section table follows the optional header at its stored size, and
  // the entry point is taken to lie in the first section.
  EXPECT_EQ(layout.sectionTablePos, 0x80u + 24 + 0xF0);
  EXPECT_EQ(layout.sectionCount, 2);
  EXPECT_EQ(layout.entrySectionStart, 0x400u);
  EXPECT_EQ(layout.entrySectionEnd, 0x600u);
  EXPECT_EQ(layout.entrySectionBase, 0x1000u);
  EXPECT_EQ(layout.entryOffset, 0x2010u);
  EXPECT_EQ(tables().entryFileAddress, 0x400 + 0x2010 - 0x1000);
  // Nothing is written and the tab stop stays normal.
  WriteChar('\t');
  EXPECT_EQ(TakeMemoryOutput(), "\t");
  // Another program's examination starts without sections, and this one
  // keeps its own.
  fixtures::DosExe plain;
  plain.image = Bytes(100, 0x90);
  ExaminedProgram next;
  ASSERT_EQ(next.OpenImage(fixtures::Build(plain)), 0);
  EXPECT_EQ(next.tables().layout.sectionCount, 0);
  EXPECT_EQ(next.tables().pe.header.NumberOfSections, 0);
  EXPECT_EQ(next.tables().entryFileAddress, 0);
  EXPECT_EQ(layout.sectionCount, 2);
  EXPECT_EQ(header.NumberOfSections, 2);
  // So does a second examination of the same program.
  const Examination again(opened_.program());
  EXPECT_EQ(again.tables.layout.sectionCount, 0);
  EXPECT_EQ(again.tables.pe.header.NumberOfSections, 0);
}

TEST_F(PeView, EntryFileAddressWrapsLikeTheRegisters) {
  PeProgram p;
  p.entryPoint = 0x10;  // below the first section's RVA
  ASSERT_EQ(Open(fixtures::Build(p)), 0);
  LoadPeHeader(e());
  EXPECT_EQ(tables().entryFileAddress, 0x400 + 0x10 - 0x1000);
}

TEST_F(PeView, ReloadWritesOnlyTheExtendedHeaderLine) {
  StartMemoryConsole(true, "x");
  const int16_t opened = Open(fixtures::Build(TwoSectionProgram()));
  const OpenedView view = ShowOpenedProgram(e(), ViewMode::Reload, opened, out_);
  ASSERT_EQ(view.code, 0);
  EXPECT_EQ(view.end, ViewEnd::kBack);
  EXPECT_EQ(TakeMemoryOutput(), "00000080  PE-EXE with Extended Header\n");
  EXPECT_EQ(tables().layout.sectionCount, 2);
  EXPECT_EQ(tables().entryFileAddress, 0x1410);
  EXPECT_EQ(ReadCommandKey(), 'X');  // no key was taken
}

TEST_F(PeView, FromMonitorShowsTheHeaderAndEverySection) {
  PeProgram p;
  p.timestamp = 0x2A425E19;
  p.symbolTable = 0x11223344;
  p.symbolCount = 5;
  p.characteristics = 0x818E;
  p.linkerMajor = 6;
  p.linkerMinor = 0;
  p.initializedSize = 0x400;
  p.uninitializedSize = 0x80;
  p.entryPoint = 0x1010;
  p.sections = {
      Section(".text", 0x1000, 0x400, kCodeFlags),
      Section(".data", 0x2000, 0x600, kDataFlags),
      Section(".bss", 0x3000, 0, fixtures::kSectionUninitialized | fixtures::kSectionNotCached),
      Section("LONGNAME", 0x4000, 0x800, fixtures::kSectionDiscardable | fixtures::kSectionInitialized |
                                             fixtures::kSectionRead),
  };
  p.sections[0].virtualSize = 0x1234;
  p.sections[1].relocations = 3;
  int16_t error = -1;
  const std::string shown = ShowFromMonitor(fixtures::Build(p), "xy", error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(shown,
            "00000080  PE-EXE with Extended Header\n"
            "Processor               :014C           NumberofSections        :0004\n"
            "TimeDateStamp           :2A425E19       PointertoSymbolTable    :11223344\n"
            "NumberofSymbols         :00000005       SizeofOptional Header   :00E0\n"
            "Characteristics         :818E\n"
            "00000098 optional Header\n"
            "Magic                   :010B           LinkerVersion           :6.0\n"
            "SizeOfCode              :00000200       SizeOfInitializedData   :00000400\n"
            "SizeOfUninitializedData :00000080       AddressOfEntryPoint     :00001010\n"
            "BaseOfCode              :00001000       BaseOfData              :00002000\n"
            "00000178 PE sections:\n"
            "#   Name      VirtSize    RVA     PhysSize  PhysOff   Relocanz  Flags\n"
            "--  --------  --------  --------  --------  --------  --------  --------\n"
            " 1  .text     00001234  00001000  00000200  00000400  00000000  CER\n"
            " 2  .data     00001000  00002000  00000200  00000600  00000003  IRW\n"
            " 3  .bss      00001000  00003000  00000000  00000000  00000000  UN\n"
            " 4  LONGNAME  00001000  00004000  00000200  00000800  00000000  DIR\n"
            "C: contains code, D: discardable, E: executable\n"
            "I: contains initialized data, R: readable, W: writeable\n"
            ">>> back");
  EXPECT_EQ(ReadCommandKey(), 'Y');  // one key was taken
  // The tab stop is back to normal, and the first section is gone from the
  // buffer, which the listing reused.
  WriteChar('\t');
  EXPECT_EQ(TakeMemoryOutput(), "\t");
  EXPECT_EQ(tables().pe.section.Name[0], 'L');
  EXPECT_EQ(tables().layout.entrySectionStart, 0x400u);
}

TEST_F(PeView, SectionTableEdges) {
  const std::string heading =
      "#   Name      VirtSize    RVA     PhysSize  PhysOff   Relocanz  Flags\n"
      "--  --------  --------  --------  --------  --------  --------  --------\n";
  const std::string legend =
      "C: contains code, D: discardable, E: executable\n"
      "I: contains initialized data, R: readable, W: writeable\n"
      ">>> back";
  int16_t error = 0;
  {
    // Without sections: the first "section" read is the file's padding.
    PeProgram none;
    none.sections.clear();
    none.patches.push_back({0x1FF, {0}});
    const std::string shown = ShowFromMonitor(fixtures::Build(none), "", error);
    EXPECT_NE(shown.find("00000178 PE sections:\n" + heading + legend), std::string::npos) << shown;
  }
  {
    // Three sections counted, the file ends behind the first entry: the
    // entries that cannot be read are not listed.
    PeProgram cut;
    cut.sectionCount = 3;
    cut.sections = {Section("ONE", 0x1000, 0, kCodeFlags)};
    Bytes file = fixtures::Build(cut);
    ASSERT_EQ(file.size(), fixtures::SectionTableOffset(cut) + 40);
    const std::string shown = ShowFromMonitor(file, "", error);
    EXPECT_NE(shown.find(heading + " 1  ONE       00001000  00001000  00000000  00000000  00000000  CER\n" + legend),
              std::string::npos)
        << shown;
    EXPECT_EQ(pendingError(), kErrRead);
  }
}

TEST_F(PeView, SectionListingStopsAtTheFirstCutHeaderAndLeavesItsRead) {
  // Three sections counted, the file ends 10 bytes into the second header.
  PeProgram cut;
  cut.sectionCount = 3;
  cut.sections = {Section("ONE", 0x1000, 0, kCodeFlags), Section("TWO", 0x2000, 0, kDataFlags)};
  Bytes file = fixtures::Build(cut);
  file.resize(fixtures::SectionTableOffset(cut) + 40 + 10);
  ASSERT_EQ(Open(file), 0);
  LoadPeHeader(e());
  ASSERT_EQ(pendingError(), 0);
  const PeSectionListing listing = LoadPeSectionListing(e());
  EXPECT_TRUE(listing.reached);
  ASSERT_EQ(listing.sections.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(listing.sections[0].Name), 3), "ONE");
  EXPECT_EQ(listing.sections[0].VirtualAddress, 0x1000u);
  // The cut header is the last one read: its name is there, its fields
  // past the end read as 0, and the read's error is pending.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tables().pe.section.Name), 3), "TWO");
  EXPECT_EQ(tables().pe.section.VirtualAddress, 0u);
  EXPECT_EQ(pendingError(), kErrRead);
  EXPECT_EQ(TakeMemoryOutput(), "");
  // Nothing open: the table cannot be reached and nothing is listed.
  opened_.CloseBytes();
  const PeSectionListing unreached = LoadPeSectionListing(e());
  EXPECT_FALSE(unreached.reached);
  EXPECT_TRUE(unreached.sections.empty());
}

TEST_F(PeView, CutHeadersStopBeforeTheView) {
  // The file ends inside the optional header, or inside the first section
  // header: the records hold what could be read, no view and no key wait.
  for (const size_t keep : {size_t{0x80 + 24 + 50}, size_t{0x80 + 24 + 224 + 20}}) {
    Bytes file = fixtures::Build(PeProgram{});
    file.resize(keep);
    int16_t error = 0;
    const std::string shown = ShowFromMonitor(file, "x", error);
    EXPECT_EQ(shown, "00000080  PE-EXE with Extended Header\n") << keep;
    EXPECT_EQ(pendingError(), kErrRead) << keep;
    EXPECT_EQ(tables().pe.header.Machine, 0x014C) << keep;
    EXPECT_EQ(ReadCommandKey(), 'X') << keep;
    WriteChar('\t');
    EXPECT_EQ(TakeMemoryOutput(), "\t");
  }
}

TEST(PeFlags, LettersInTheirOrder) {
  EXPECT_EQ(SectionFlagText(0xFFFFFFFF), "CDEIURWN");
  EXPECT_EQ(SectionFlagText(0x00000020 | 0x20000000 | 0x40000000), "CER");
  EXPECT_EQ(SectionFlagText(0x00000001 | 0x00000100 | 0x10000000), "");
}

}  // namespace
}  // namespace veltron
