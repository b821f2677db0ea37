#include "exe/ne.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exe/exthdr.h"
#include "exe/nereloc.h"
#include "exe/nereloc_listing.h"
#include "fixtures/examined_program.h"
#include "fixtures/ne_builder.h"
#include "console/console.h"
#include "console/console_sink.h"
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

// Programs opened from memory, each with a fresh examination (nothing of
// an earlier program's tables is loaded); the views write to the memory
// console.
class NeTarget : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }
  int16_t Open(const Bytes& bytes) { return opened_.OpenImage(bytes); }
  // Opens the program and runs the quiet NE analysis on it.
  void Analyse(const NeProgram& p) {
    ASSERT_EQ(Open(fixtures::Build(p, &layout_)), 0);
    ASSERT_EQ(opened_.target().ExeKind, kKindNe);
    ASSERT_FALSE(ne().segmentsLoaded);
    LoadNeHeader(e());
  }
  Examination& e() { return opened_.exam(); }
  const NeTables& ne() { return opened_.tables().ne; }
  const ExtendedLayoutRecord& extendedLayout() { return opened_.tables().layout; }
  int16_t& pendingError() { return opened_.reader().error; }
  NeLayout layout_;
  ExaminedProgram opened_;
  ConsoleSink out_;
};

TEST_F(NeTarget, QuietAnalysisLocatesTheEntryPointAndWritesNothing) {
  NeProgram p;
  p.segments = {Code(0x30), Code(0x50)};
  p.entrySegment = 2;
  p.entryOffset = 0x12;
  Analyse(p);
  EXPECT_EQ(pendingError(), 0);
  EXPECT_EQ(TakeMemoryOutput(), "");
  EXPECT_EQ(extendedLayout().sectionCount, 2);
  EXPECT_EQ(extendedLayout().entrySectionStart, layout_.segmentStart[1]);
  EXPECT_EQ(extendedLayout().entrySectionEnd, layout_.segmentStart[1] + 0x50);
  EXPECT_EQ(extendedLayout().entryOffset, 0x12u);
  EXPECT_EQ(opened_.tables().entryFileAddress, static_cast<int32_t>(layout_.segmentStart[1] + 0x12));
  EXPECT_EQ(ne().targetKind, kNeTargetWindows);
  EXPECT_EQ(ne().targetName, " Win");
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
    EXPECT_EQ(ne().targetKind, c.kind) << c.name;
    EXPECT_EQ(ne().targetName, c.name);
    EXPECT_EQ(IsDpmiProgram(e()), c.kind == 0) << c.name;
  }
}

TEST_F(NeTarget, EntryPointBeyondTheSegmentTableLeaves24) {
  NeProgram p;
  p.segments = {Code(0x10)};
  p.entrySegment = 2;
  Analyse(p);
  EXPECT_EQ(pendingError(), kErrSegmentNumber);
  EXPECT_EQ(opened_.tables().entryFileAddress, 0);
}

TEST_F(NeTarget, EntryTableNumbersOrdinalsAcrossBundles) {
  NeProgram p;
  p.segments = {Code(0x10), Code(0x10)};
  p.entryTable = fixtures::EmptyBundle(4);
  for (const uint8_t b : fixtures::MovableBundle({{1, 0x100}, {2, 0x200}, {1, 0x300}})) p.entryTable.push_back(b);
  for (const uint8_t b : fixtures::FixedBundle(2, {0x40, 0x50})) p.entryTable.push_back(b);
  p.entryTable.push_back(0);
  Analyse(p);
  EXPECT_EQ(EntryCount(ne()), 9);
  for (uint32_t ordinal = 1; ordinal <= 4; ++ordinal) EXPECT_EQ(GetEntry(ne(), ordinal).bundleType, 0);
  EXPECT_EQ(GetEntry(ne(), 5).bundleType, 0xFF);
  EXPECT_EQ(GetEntry(ne(), 5).offset, 0x100);
  EXPECT_EQ(GetEntry(ne(), 7).segment, 1);
  EXPECT_EQ(GetEntry(ne(), 8).segment, 2);
  EXPECT_EQ(GetEntry(ne(), 9).offset, 0x50);
  EXPECT_EQ(GetEntry(ne(), 10).bundleType, 0);
}

TEST_F(NeTarget, OversizedEntryTableIsNotLoaded) {
  NeProgram p;
  p.segments = {Code(0x10)};
  p.headerPatches = {{6, {0x78, 0x69}}};  // 27,000 bytes: 9,000 x 3, running past the file
  Analyse(p);
  EXPECT_EQ(pendingError(), kErrRead);
  p.headerPatches = {{6, {0x7B, 0x69}}};  // 27,003 bytes
  Analyse(p);  // a fresh program: its entry table is read anew
  EXPECT_EQ(pendingError(), kErrEntryTable);
  EXPECT_EQ(GetEntry(ne(), 1).bundleType, 0);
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
    pendingError() = 0;
    const RelocTarget t = ResolveRelocTarget(e(), c.record);
    EXPECT_EQ(pendingError(), 0) << c.text;
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.index, c.index) << c.text;
    EXPECT_EQ(t.offset, c.offset) << c.text;
    EXPECT_EQ(t.fileAddr, c.fileAddr) << c.text;
  }
  EXPECT_EQ(ModuleName(e(), 0), "###");
  EXPECT_EQ(ModuleName(e(), 3), "###");
  // Fix-ups, additive references and references to no segment.
  for (const NeRelocRecord r : {NeRelocRecord{5, 3, 0, 1, 0}, NeRelocRecord{3, 4, 0, 1, 0},
                                NeRelocRecord{3, 0, 0, 3, 0}, NeRelocRecord{3, 0, 0, 0xFF, 9}}) {
    pendingError() = 0;
    ResolveRelocTarget(e(), r);
    EXPECT_EQ(pendingError(), kErrSegmentNumber) << int(r.relocType) << " " << r.index;
  }
  EXPECT_EQ(TakeMemoryOutput(), "");
}

TEST_F(NeTarget, NameListingLoadsWithoutWriting) {
  NeProgram p;
  p.segments = {Code(0x10)};
  p.modules = {"KERNEL", "USER"};
  Analyse(p);
  const NeNameListing names = LoadNeNameListing(e());
  EXPECT_TRUE(names.residentReached);
  EXPECT_EQ(names.residentNames, std::vector<std::string>{"PROGRAM"});
  EXPECT_TRUE(names.importsReached);
  EXPECT_EQ(names.importNames, (std::vector<std::string>{"KERNEL", "USER"}));
  EXPECT_EQ(TakeMemoryOutput(), "");
  // Nothing open: neither table is reached.
  opened_.CloseBytes();
  const NeNameListing none = LoadNeNameListing(e());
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
    pendingError() = 0;
    const RelocTarget t = ResolveRelocRecord(e(), c.record);
    EXPECT_EQ(TakeMemoryOutput(), "");
    EXPECT_EQ(pendingError(), 0);
    EXPECT_EQ(t.viaEntry, c.movable) << c.details;
    EXPECT_EQ(t.segmentFound, c.found) << c.details;
    EXPECT_EQ(t.error, c.found ? kPendingErrorKept : kErrSegmentNumber) << c.details;
    WriteRelocTargetDetails(opened_.tables(), t, out_);
    const std::string shown = TakeMemoryOutput();
    EXPECT_EQ(shown.rfind(c.details, 0), 0u) << shown;
    if (c.found) {
      EXPECT_NE(shown.find("\n" + c.last), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.find("Search"), std::string::npos) << shown;
    }
    // The details are written from the tables: the pending error stays.
    EXPECT_EQ(pendingError(), 0) << c.details;
    if (!c.movable && !c.found) {
      // Of a fixed segment that is not there only the record's line is
      // written; showing that segment writes nothing and leaves error 24.
      EXPECT_EQ(shown, c.details);
      ShowNeSegment(e(), t.index, out_);
      EXPECT_EQ(TakeMemoryOutput(), "");
      EXPECT_EQ(pendingError(), kErrSegmentNumber);
    }
  }
  // Imports have no details.
  const RelocTarget import = ResolveRelocRecord(e(), NeRelocRecord{3, 1, 0, 1, 0});
  WriteRelocTargetDetails(opened_.tables(), import, out_);
  EXPECT_EQ(TakeMemoryOutput(), "");
}

TEST_F(NeTarget, RelocationSearchLooksInCodeSegmentsOnly) {
  NeProgram p;
  NeSegmentPart data = Code(0x20, {{3, 0, 0x4, 3, 0x10}});
  data.flags = 0x0001;
  p.segments = {Code(0x20, {{3, 1, 0x2, 1, 5}, {7, 0, 0x8, 2, 0}, {3, 0, 0xA, 3, 0x10}}), data, Code(0x20)};
  p.modules = {"KERNEL"};
  Analyse(p);
  EXPECT_EQ(FindNeRelocation(e(), 0, 3, 0x10), 1 + 3);
  EXPECT_EQ(FindNeRelocation(e(), 1, 1, 5), 1 + 1);
  EXPECT_EQ(FindNeRelocation(e(), 0, 3, 0x12), 0);
  p.segments[0].relocs.pop_back();
  Analyse(p);
  EXPECT_EQ(FindNeRelocation(e(), 0, 3, 0x10), 0);  // only the data segment reaches it
}

TEST_F(NeTarget, SegmentRelocationLookupReadsTheFile) {
  NeProgram p;
  NeSegmentPart plain = Code(0x20);
  plain.data.insert(plain.data.end(), {0x01, 0x00, 3, 0, 0x10, 0, 1, 0, 0, 0});  // records without flag 100h
  p.segments = {Code(0x30, {{3, 0, 0x04, 1, 0}, {3, 0, 0x10, 1, 2}, {5, 0, 0x10, 1, 4}}), plain};
  Analyse(p);
  NeRelocRecord r{};
  uint32_t position = 99;
  ASSERT_TRUE(FindSegmentReloc(e(), 1, 0x10, r, position));
  EXPECT_EQ(position, layout_.relocStart[0] + 2 + 8);
  EXPECT_EQ(r.target, 2);  // the first of the two records for the site
  EXPECT_FALSE(FindSegmentReloc(e(), 1, 0x10010, r, position));
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(FindSegmentReloc(e(), 2, 0x10, r, position));
  EXPECT_FALSE(FindSegmentReloc(e(), 0, 0x10, r, position));
  EXPECT_EQ(pendingError(), 0);
  EXPECT_FALSE(FindSegmentReloc(e(), 3, 0x10, r, position));
  EXPECT_EQ(pendingError(), kErrRelocLookup);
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
  for (uint32_t n = 1; n <= 3; ++n) ShowNeSegment(e(), n, out_);
  const uint32_t s1 = layout_.segmentStart[0], s2 = layout_.segmentStart[1];
  EXPECT_EQ(TakeMemoryOutput(),
            "Segment:    1 Ofs=" + Hex4(static_cast<uint16_t>(s1 >> 4)) +
                " len=0030 Flag=0100 alloc=0030, Relocs:12\n" + "              Codeseg, fixed, segstart:" + Hex8(s1) +
                ", Relocstart:" + Hex8(s1 + 0x30) + "\n" + "Segment:    2 Ofs=" + Hex4(static_cast<uint16_t>(s2 >> 4)) +
                " len=0020 Flag=0011 alloc=0020, Relocs:0\n" + "              Dataseg, movable, segstart:" + Hex8(s2) +
                "\n" + "Segment:    3 Ofs=0000 len=0000 Flag=0001 alloc=0400, Relocs:0\n" +
                "              Stackseg, fixed, segstart:00000000\n");
}

// The views answer how they ended; the monitor ends the run on Esc and on
// the faults of kViewFaults (monitor/monitor.cpp).
class NeView : public NeTarget {
 protected:
  // Opens the file quietly, then shows the header as the monitor's eX)tend
  // command does, with the keys given (redirected: no pauses), noting how
  // the view ended.
  std::string ShowFromMonitor(const Bytes& file, const std::string& keys, bool redirected = true) {
    EXPECT_EQ(Open(file), 0);
    StartMemoryConsole(redirected, keys);
    int16_t detection = -1;
    end_ = ShowExtendedFromMonitor(opened_, out_, detection);
    EXPECT_EQ(detection, 0);
    return TakeMemoryOutput();
  }
  ViewEnd end_ = ViewEnd::kBack;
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
  EXPECT_EQ(end_, ViewEnd::kBack);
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
  EXPECT_EQ(end_, ViewEnd::kBack);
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
  EXPECT_EQ(end_, ViewEnd::kBack);
  out = ShowFromMonitor(fixtures::Build(p), " n");
  EXPECT_EQ(out.find("seg  1"), std::string::npos) << out;
  EXPECT_EQ(end_, ViewEnd::kBack);
  // A site that holds no FWAIT ends the view on its line: the run ends
  // with exit code 5.
  out = ShowFromMonitor(fixtures::Build(FpuProgram({0xD9, 0xC0})), " f");
  EXPECT_TRUE(out.ends_with("\nseg  1 0010: D9 C0 90 90 90 90 90 90\n")) << out;
  ASSERT_EQ(end_, ViewEnd::kWrongFpuRelocation);
  EXPECT_EQ(FaultOfView(end_)->exitCode, 5);
  EXPECT_STREQ(FaultOfView(end_)->text, "wrong FPU Relocation");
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
  const std::string screen = ShowFromMonitor(file, " a  ", false);
  EXPECT_EQ(pauses(screen), 2u) << screen;
  EXPECT_NE(screen.find("KERNEL:0001"), std::string::npos);
  EXPECT_EQ(end_, ViewEnd::kBack);
}

TEST_F(NeView, EscapeAtTheKeyPromptEndsTheProgram) {
  NeProgram p;
  p.segments = {Code(0x10)};
  const std::string out = ShowFromMonitor(fixtures::Build(p), "\x1b");
  EXPECT_EQ(end_, ViewEnd::kEndRun);
  EXPECT_EQ(FaultOfView(end_), nullptr);  // the run ends with exit code 0
  EXPECT_TRUE(out.ends_with("\n >>> key\n")) << out;
}

TEST_F(NeView, TooManyRelocationsEndTheProgram) {
  NeProgram p;
  p.segments = {Code(0x10, std::vector<NeReloc>(5001, NeReloc{3, 1, 0, 1, 1}))};
  const std::string out = ShowFromMonitor(fixtures::Build(p), " n");
  EXPECT_NE(out.find("Relocations:1389\n"), std::string::npos) << out;
  ASSERT_EQ(end_, ViewEnd::kTooManyRelocations);
  EXPECT_EQ(FaultOfView(end_)->exitCode, 4);
  EXPECT_STREQ(FaultOfView(end_)->text, "zu viele Relokationen");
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
  }
}

}  // namespace
}  // namespace veltron
