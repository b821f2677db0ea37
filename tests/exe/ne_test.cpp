#include "exe/ne.h"

#include <gtest/gtest.h>

#include "exe/exthdr.h"
#include "exe/nereloc.h"
#include "exe/pe.h"
#include "fixtures/ne_builder.h"
#include "repair/opened_target.h"
#include "support/format.h"

namespace veltron {
namespace {

using fixtures::Bytes;
using fixtures::NeLayout;
using fixtures::NeProgram;
using fixtures::NeReloc;
using fixtures::NeSegmentPart;

NeSegmentPart Code(size_t size, std::vector<NeReloc> relocs = {}) {
  NeSegmentPart s;
  s.data.assign(size, 0x90);
  s.relocs = std::move(relocs);
  return s;
}

class NeTarget : public OpenedTarget {
 protected:
  // Opens the program and runs the quiet NE analysis on it.
  void Analyse(const NeProgram& p) {
    ASSERT_EQ(Open(fixtures::Build(p, &layout_)), 0);
    ASSERT_EQ(target.ExeKind, kKindNe);
    LoadNeHeader();
  }
  NeLayout layout_;
};

TEST_F(NeTarget, QuietAnalysisLocatesTheEntryPointAndWritesNothing) {
  NeProgram p;
  p.segments = {Code(0x30), Code(0x50)};
  p.entrySegment = 2;
  p.entryOffset = 0x12;
  Analyse(p);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(TakeMemoryOutput(), "");
  EXPECT_EQ(ExtendedLayout.sectionCount, 2);
  EXPECT_EQ(ExtendedLayout.entrySectionStart, layout_.segmentStart[1]);
  EXPECT_EQ(ExtendedLayout.entrySectionEnd, layout_.segmentStart[1] + 0x50);
  EXPECT_EQ(ExtendedLayout.entryOffset, 0x12u);
  EXPECT_EQ(entryFileAddress, static_cast<int32_t>(layout_.segmentStart[1] + 0x12));
  EXPECT_EQ(NeTargetKind, kNeTargetWindows);
  EXPECT_EQ(NeTargetName, " Win");
}

TEST_F(NeTarget, TargetKindAndNameFollowTheTargetByteAndTheStub) {
  struct Case {
    uint8_t targetOs;
    Bytes stub;
    uint8_t kind;
    std::string name;
  };
  const Case cases[] = {
      {1, fixtures::kDpmiStubText, 0, std::string(" DPMI 16STUB") + '\0'},
      {1, fixtures::Text("my sTuBby"), 0, std::string(" DPMI my sTuBby") + '\0'},
      {1, fixtures::Text("0123456789STUB"), 1, " OS/2"},  // STUB lies beyond the ten bytes
      {1, fixtures::Text("OS2 PROG"), 1, " OS/2"},
      {2, {}, 2, " Win"},
      {3, {}, 3, " Eu DOS4"},
      {4, {}, 4, " Win386"},
      {5, {}, 5, " BOSS"},
      {9, {}, 6, " unknown Target"},
  };
  for (const Case& c : cases) {
    NeProgram p;
    p.targetOs = c.targetOs;
    p.stubText = c.stub;
    p.segments = {Code(0x10)};
    Analyse(p);
    EXPECT_EQ(NeTargetKind, c.kind) << c.name;
    EXPECT_EQ(NeTargetName, c.name);
    EXPECT_EQ(IsDpmiProgram(), c.kind == 0) << c.name;
  }
}

TEST_F(NeTarget, EntryPointBeyondTheSegmentTableLeaves24) {
  NeProgram p;
  p.segments = {Code(0x10)};
  p.entrySegment = 2;
  Analyse(p);
  EXPECT_EQ(ErrorCode, kErrSegmentNumber);
  EXPECT_EQ(entryFileAddress, 0);
}

TEST_F(NeTarget, EntryTableNumbersOrdinalsAcrossBundles) {
  NeProgram p;
  p.segments = {Code(0x10), Code(0x10)};
  p.entryTable = fixtures::EmptyBundle(4);
  for (const uint8_t b : fixtures::MovableBundle({{1, 0x100}, {2, 0x200}, {1, 0x300}})) p.entryTable.push_back(b);
  for (const uint8_t b : fixtures::FixedBundle(2, {0x40, 0x50})) p.entryTable.push_back(b);
  p.entryTable.push_back(0);
  Analyse(p);
  EXPECT_EQ(EntryCount(), 9);
  for (uint32_t ordinal = 1; ordinal <= 4; ++ordinal) EXPECT_EQ(GetEntry(ordinal).bundleType, 0);
  EXPECT_EQ(GetEntry(5).bundleType, 0xFF);
  EXPECT_EQ(GetEntry(5).offset, 0x100);
  EXPECT_EQ(GetEntry(7).segment, 1);
  EXPECT_EQ(GetEntry(8).segment, 2);
  EXPECT_EQ(GetEntry(9).offset, 0x50);
  EXPECT_EQ(GetEntry(10).bundleType, 0);
}

TEST_F(NeTarget, OversizedEntryTableIsNotLoaded) {
  NeProgram p;
  p.segments = {Code(0x10)};
  p.headerPatches = {{6, {0x78, 0x69}}};  // 27,000 bytes: 9,000 x 3, running past the file
  Analyse(p);
  EXPECT_EQ(ErrorCode, kErrRead);
  ReleaseTargetTables();
  p.headerPatches = {{6, {0x7B, 0x69}}};  // 27,003 bytes
  Analyse(p);
  EXPECT_EQ(ErrorCode, kErrEntryTable);
  EXPECT_EQ(GetEntry(1).bundleType, 0);
}

TEST_F(NeTarget, RelocationTargetsResolveToNamesAndSegments) {
  NeProgram p;
  p.segments = {Code(0x10), Code(0x40)};
  p.modules = {"KERNEL", "USER"};
  p.importedNames = {"MESSAGEBOX"};
  p.entryTable = fixtures::MovableBundle({{1, 0x4}, {2, 0x8}, {2, 0x22}});
  p.entryTable.push_back(0);
  Analyse(p);
  const uint16_t nameOffset = layout_.importNameOffset[0];
  struct Case {
    NeRelocRecord record;
    std::string text;
    uint16_t index, offset;
    uint32_t fileAddr;
  };
  const Case cases[] = {
      {{3, 1, 0, 1, 0x5B}, "KERNEL", 1, 0x5B, 0},
      {{3, 2, 0, 2, nameOffset}, "USER.MESSAGEBOX", 2, nameOffset, 0},
      {{3, 0, 0, 0xFF, 3}, "#2", 2, 0x22, layout_.segmentStart[1] + 0x22},
      {{3, 0, 0, 2, 0x30}, "#2", 2, 0x30, layout_.segmentStart[1] + 0x30},
      {{3, 1, 0, 3, 1}, "###", 3, 1, 0},
  };
  for (const Case& c : cases) {
    ErrorCode = 0;
    const RelocTarget t = ResolveRelocTarget(c.record, false);
    EXPECT_EQ(ErrorCode, 0) << c.text;
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.index, c.index) << c.text;
    EXPECT_EQ(t.offset, c.offset) << c.text;
    EXPECT_EQ(t.fileAddr, c.fileAddr) << c.text;
  }
  EXPECT_EQ(ModuleName(0), "###");
  EXPECT_EQ(ModuleName(3), "###");
  // Fix-ups, additive references and references to no segment.
  for (const NeRelocRecord r : {NeRelocRecord{5, 3, 0, 1, 0}, NeRelocRecord{3, 4, 0, 1, 0},
                                NeRelocRecord{3, 0, 0, 3, 0}, NeRelocRecord{3, 0, 0, 0xFF, 9}}) {
    ErrorCode = 0;
    ResolveRelocTarget(r, false);
    EXPECT_EQ(ErrorCode, kErrSegmentNumber) << int(r.relocType) << " " << r.index;
  }
  EXPECT_EQ(TakeMemoryOutput(), "");
}

TEST_F(NeTarget, NameListingLoadsWithoutWriting) {
  NeProgram p;
  p.segments = {Code(0x10)};
  p.modules = {"KERNEL", "USER"};
  Analyse(p);
  const NeNameListing names = LoadNeNameListing();
  EXPECT_TRUE(names.residentReached);
  EXPECT_EQ(names.residentNames, std::vector<std::string>{"PROGRAM"});
  EXPECT_TRUE(names.importsReached);
  EXPECT_EQ(names.importNames, (std::vector<std::string>{"KERNEL", "USER"}));
  EXPECT_EQ(TakeMemoryOutput(), "");
  // Nothing open: neither table is reached.
  CloseTarget();
  const NeNameListing none = LoadNeNameListing();
  EXPECT_FALSE(none.residentReached);
  EXPECT_FALSE(none.importsReached);
  EXPECT_TRUE(none.importNames.empty());
}

TEST_F(NeTarget, ResolvingWritesNothingAndTheDetailsViewShowsTheWay) {
  NeProgram p;
  p.segments = {Code(0x10), Code(0x40)};
  p.entryTable = fixtures::MovableBundle({{2, 0x22}});
  p.entryTable.push_back(0);
  Analyse(p);
  const std::string segmentTwo = "Segment:    2 Ofs=";
  const std::string search = "Search starts at segmentnr:Offset 2:";
  struct Case {
    NeRelocRecord record;
    bool movable, found;
    std::string details;  // the start of the first line, and of the last
    std::string last;
  };
  const Case cases[] = {
      {{3, 0, 0, 0xFF, 1}, true, true, " entry:  1 Flag:", search + "0022=>"},
      {{3, 0, 0, 2, 0x30}, false, true, "Fixseg Reloc-Entry, Seg:##02:0030\n" + segmentTwo, search + "0030=>"},
      {{3, 0, 0, 3, 0x30}, false, false, "Fixseg Reloc-Entry, Seg:##03:0030\n", ""},
      {{3, 0, 0, 0xFF, 9}, true, false, " entry:  9 Flag: 00 segnr: 00", ""},
  };
  for (const Case& c : cases) {
    ErrorCode = 0;
    const RelocTarget t = ResolveRelocRecord(c.record, false);
    EXPECT_EQ(TakeMemoryOutput(), "");
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_EQ(t.viaEntry, c.movable) << c.details;
    EXPECT_EQ(t.segmentFound, c.found) << c.details;
    EXPECT_EQ(t.error, c.found ? kPendingErrorKept : kErrSegmentNumber) << c.details;
    ShowRelocTargetDetails(t);
    const std::string shown = TakeMemoryOutput();
    EXPECT_EQ(shown.rfind(c.details, 0), 0u) << shown;
    if (c.found) {
      EXPECT_NE(shown.find("\n" + c.last), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.find("Search"), std::string::npos) << shown;
    }
    // Showing a fixed segment that is not there leaves error 24.
    EXPECT_EQ(ErrorCode, !c.movable && !c.found ? kErrSegmentNumber : 0) << c.details;
  }
  // Imports have no details.
  const RelocTarget import = ResolveRelocRecord(NeRelocRecord{3, 1, 0, 1, 0}, false);
  ShowRelocTargetDetails(import);
  EXPECT_EQ(TakeMemoryOutput(), "");
}

TEST_F(NeTarget, RelocationSearchLooksInCodeSegmentsOnly) {
  NeProgram p;
  NeSegmentPart data = Code(0x20, {{3, 0, 0x4, 3, 0x10}});
  data.flags = 0x0001;
  p.segments = {Code(0x20, {{3, 1, 0x2, 1, 5}, {7, 0, 0x8, 2, 0}, {3, 0, 0xA, 3, 0x10}}), data, Code(0x20)};
  p.modules = {"KERNEL"};
  Analyse(p);
  EXPECT_EQ(FindNeRelocation(0, 3, 0x10), 1 + 3);
  EXPECT_EQ(FindNeRelocation(1, 1, 5), 1 + 1);
  EXPECT_EQ(FindNeRelocation(0, 3, 0x12), 0);
  p.segments[0].relocs.pop_back();
  Analyse(p);
  EXPECT_EQ(FindNeRelocation(0, 3, 0x10), 0);  // only the data segment reaches it
}

TEST_F(NeTarget, SegmentRelocationLookupReadsTheFile) {
  NeProgram p;
  NeSegmentPart plain = Code(0x20);
  plain.data.insert(plain.data.end(), {0x01, 0x00, 3, 0, 0x10, 0, 1, 0, 0, 0});  // records without flag 100h
  p.segments = {Code(0x30, {{3, 0, 0x04, 1, 0}, {3, 0, 0x10, 1, 2}, {5, 0, 0x10, 1, 4}}), plain};
  Analyse(p);
  NeRelocRecord r{};
  uint32_t position = 99;
  ASSERT_TRUE(FindSegmentReloc(1, 0x10, r, position));
  EXPECT_EQ(position, layout_.relocStart[0] + 2 + 8);
  EXPECT_EQ(r.target, 2);  // the first of the two records for the site
  EXPECT_FALSE(FindSegmentReloc(1, 0x10010, r, position));
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(FindSegmentReloc(2, 0x10, r, position));
  EXPECT_FALSE(FindSegmentReloc(0, 0x10, r, position));
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_FALSE(FindSegmentReloc(3, 0x10, r, position));
  EXPECT_EQ(ErrorCode, kErrRelocLookup);
}

TEST_F(NeTarget, SegmentDescriptions) {
  NeProgram p;
  NeSegmentPart stack;
  stack.flags = 0x0001;
  stack.emptyInFile = true;
  stack.minAlloc = 0x400;
  NeSegmentPart data = Code(0x20);
  data.flags = 0x0011;
  p.segments = {Code(0x30, std::vector<NeReloc>(12, NeReloc{})), data, stack};
  Analyse(p);
  for (uint32_t n = 1; n <= 3; ++n) ShowNeSegment(n);
  const uint32_t s1 = layout_.segmentStart[0], s2 = layout_.segmentStart[1];
  EXPECT_EQ(TakeMemoryOutput(),
            "Segment:    1 Ofs=" + Hex4(static_cast<uint16_t>(s1 >> 4)) +
                " len=0030 Flag=0100 alloc=0030, Relocs:12\n" + "              Codeseg, fixed, segstart:" + Hex8(s1) +
                ", Relocstart:" + Hex8(s1 + 0x30) + "\n" + "Segment:    2 Ofs=" + Hex4(static_cast<uint16_t>(s2 >> 4)) +
                " len=0020 Flag=0011 alloc=0020, Relocs:0\n" + "              Dataseg, movable, segstart:" + Hex8(s2) +
                "\n" + "Segment:    3 Ofs=0000 len=0000 Flag=0001 alloc=0400, Relocs:0\n" +
                "              Stackseg, fixed, segstart:00000000\n");
}

class NeView : public NeTarget {
 protected:
  std::string ShowFromMonitor(const Bytes& file, const std::string& keys) {
    EXPECT_EQ(Open(file), 0);
    StartMemoryConsole(true, keys);
    int16_t error = 0;
    DetectExtendedHeader(ViewMode::FromMonitor, error);
    return TakeMemoryOutput();
  }
  // A program with two segments, one of them with floating-point fix-ups.
  static NeProgram FpuProgram(const Bytes& site) {
    NeProgram p;
    NeSegmentPart code = Code(0x20, {{3, 1, 0x2, 1, 5}, {5, 7, 0x10, 4, 0}, {3, 7, 0x18, 4, 0}});
    fixtures::Place(code.data, 0x10, site);
    p.segments = {code, Code(0x10)};
    p.modules = {"KERNEL", "WIN87EM"};
    p.importedNames = {"EXTRA"};
    p.alignShift = 9;
    p.fastLoadOffset = 0x100;
    p.fastLoadLength = 0x20;
    return p;
  }
};

TEST_F(NeView, HeaderFieldsAndTablesThenQ) {
  NeProgram p = FpuProgram({0x9B, 0xD9, 0xC0});
  const std::string out = ShowFromMonitor(fixtures::Build(p, &layout_), "q");
  EXPECT_NE(out.find("00000400  NE-EXE with Extended Header\n"
                     "Sign                    : 454E=NE       Linkerversion           : 5.1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Startaddr               : 0001:0000     Section Size            : 512\n"
                     "Target                  : 02 : Win      Exetype                 : 00\n"
                     "Winver                  : 030A\n\n"
                     "Table                    Offset   Addr        Lenght  Entries\n"
                     "Segments                : 0040h   00000440h   0010h   2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Fastload                : 0100h   00000500h   0020\n\n >>> key\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Resident Names ****"), std::string::npos);
}

TEST_F(NeView, NamesSegmentsAndFloatingPointSites) {
  const std::string out = ShowFromMonitor(fixtures::Build(FpuProgram({0x90, 0x9B, 0xD9, 0xC0}), &layout_), " f");
  const uint32_t s1 = layout_.segmentStart[0];
  EXPECT_NE(out.find("**** Resident Names ****\nPROGRAM\n\n**** Import Names **** \nModulNr:1 Importname:KERNEL\n"
                     "ModulNr:2 Importname:WIN87EM\n\n**** Segments ****\nSegment:    1"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Relocations\na)ll, n)othing, F)PU-locations, q)uit, esc\nSegment    1 ofs:" +
                     Hex4(static_cast<uint16_t>(s1 >> 9)) + " at:" + Hex8(s1 + 0x20) +
                     " Flags:0100 Relocations:0003\n"
                     "seg  1 0010: 90 9B D9 C0 90 90 90 90 Nop  ,Fwait \n"
                     "seg  1 0018: 90 90 90 90 90 90 90 90unknown  FPU Relocation\n"
                     "Segment    2 ofs:"),
            std::string::npos)
      << out;
}

TEST_F(NeView, AllRecordsAndAWrongSite) {
  NeProgram p = FpuProgram({0x9B, 0xD9, 0xC0});
  p.segments[0].relocs.pop_back();
  std::string out = ShowFromMonitor(fixtures::Build(p), " a");
  EXPECT_NE(out.find("adrtyp=03 Typ=01 ofs=0002 index=0001 target=0005 KERNEL:0005\n"
                     "adrtyp=05 Typ=07 ofs=0010 index=0004 target=0000 ?:0000\n"
                     "seg  1 0010: 9B D9 C0 90 90 90 90 90 Fwait,\n"),
            std::string::npos)
      << out;
  out = ShowFromMonitor(fixtures::Build(p), " n");
  EXPECT_EQ(out.find("seg  1"), std::string::npos) << out;
  EXPECT_EXIT(ShowFromMonitor(fixtures::Build(FpuProgram({0xD9, 0xC0})), " f"), testing::ExitedWithCode(5), "");
}

TEST_F(NeView, AllRecordsPauseEvery16OnTheScreenOnly) {
  NeProgram p;
  p.segments = {Code(0x10, std::vector<NeReloc>(40, NeReloc{3, 1, 0, 1, 1}))};
  p.modules = {"KERNEL"};
  const Bytes file = fixtures::Build(p);
  auto pauses = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("\n >>\n"); at != std::string::npos; at = out.find("\n >>\n", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(pauses(ShowFromMonitor(file, " a")), 0u);
  ASSERT_EQ(Open(file), 0);
  StartMemoryConsole(false, " a  ");
  int16_t error = 0;
  DetectExtendedHeader(ViewMode::FromMonitor, error);
  const std::string screen = TakeMemoryOutput();
  EXPECT_EQ(pauses(screen), 2u) << screen;
  EXPECT_NE(screen.find("KERNEL:0001"), std::string::npos);
}

TEST_F(NeView, EscapeAtTheKeyPromptEndsTheProgram) {
  NeProgram p;
  p.segments = {Code(0x10)};
  EXPECT_EXIT(ShowFromMonitor(fixtures::Build(p), "\x1b"), testing::ExitedWithCode(0), "");
}

TEST_F(NeView, TooManyRelocationsEndTheProgram) {
  NeProgram p;
  p.segments = {Code(0x10, std::vector<NeReloc>(5001, NeReloc{3, 1, 0, 1, 1}))};
  EXPECT_EXIT(ShowFromMonitor(fixtures::Build(p), " n"), testing::ExitedWithCode(4), "");
}

// Headers and tables that point anywhere: the analysis and the view finish.
TEST_F(NeView, BrokenTablesNeitherCrashNorHang) {
  const std::vector<std::pair<size_t, Bytes>> damages[] = {
      {{28, {0xFF, 0xFF}}},                                        // 65535 segments
      {{34, {0xF0, 0xFF}}, {4, {0xFF, 0xFF}}, {6, {0xFF, 0x7F}}},  // tables beyond the file
      {{50, {40, 0}}},                                             // shift count 40
      {{30, {0xFF, 0x00}}, {38, {0xFE, 0xFF}}},                    // many modules, names beyond the file
  };
  for (const auto& damage : damages) {
    NeProgram p = FpuProgram({0x9B});
    p.headerPatches = damage;
    const std::string out = ShowFromMonitor(fixtures::Build(p), " n");
    EXPECT_NE(out.find(" >>> key"), std::string::npos);
    ReleaseTargetTables();
  }
}

}  // namespace
}  // namespace veltron
