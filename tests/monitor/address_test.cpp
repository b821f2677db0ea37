#include "monitor/address.h"

#include <gtest/gtest.h>

#include <string>

#include "exe/exthdr.h"
#include "exe/pe.h"
#include "fixtures/pe_builder.h"
#include "monitor/monitor.h"
#include "monitor/monitor_fixture.h"

namespace veltron {
namespace {

using fixtures::Bytes;

class Address : public MonitorTest {};

// Segments 0000h (code, the entry), 0012h (DATA: a word loaded by MOV) and
// 0045h (the target of a far call): the image is 460h bytes at 40h.
fixtures::DosExe ThreeSegments() {
  fixtures::DosExe exe = SmallDos(Bytes(0x460, 0x90));
  exe.headerParagraphs = 4;  // room for the relocation table: the image starts at 40h
  fixtures::Place(exe.image, 0, {0xB8, 0x00, 0x00, 0x12, 0x00});  // pointer 0012:0000 behind B8h
  fixtures::Place(exe.image, 8, {0x9A, 0x00, 0x00, 0x45, 0x00});  // CALL 0045:0000
  exe.relocs = {{3, 0}, {11, 0}};
  return exe;
}

TEST(HexNumber, AtMostEightSignificantDigitsAsA32BitValue) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"abc", true, 0xABC},
      {"7FFFFFFF", true, 0x7FFFFFFF},
      {"FFFFFFFF", true, -1},
      {"00000000012345678", true, 0x12345678},  // leading zeros do not count
      {"100000000", false, 0},
      {"", false, 0},
      {"12 3", false, 0},
      {"-1", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(ParseHexNumber(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST_F(Address, LogicalAddressTexts) {
  struct Case {
    uint8_t kind;
    uint16_t segment;
    int32_t offset;
    const char* text;
  } const cases[] = {
      {kKindDos, 0x0A3C, 0x10, "#0A3C:0010"}, {kKindDos, 0x0003, 0x10, "#0003:0010"},
      {kKindNe, 0x0003, 0x1F0, "#03:01F0"},   {kKindNe, 0x0123, 0x1F0, "#0123:01F0"},
      {kKindPe, 0x0001, 0x1000, "#1000"},     {kKindDos, 0x0000, 0x12345, "#0000:00012345"},
      {kKindDos, 0x0000, -1, "      "},
  };
  Program program;
  program.newHeaderOffset = 0x80;
  for (const Case& c : cases) {
    program.target.ExeKind = c.kind;
    EXPECT_EQ(FormatLogicalAddress(program, c.segment, c.offset), c.text) << c.text;
  }
  // A PE offset in front of the new header keeps its section number.
  program.target.ExeKind = kKindPe;
  EXPECT_EQ(FormatLogicalAddress(program, 1, 0x40), "#01:0040");
}

TEST_F(Address, DosClassificationFollowsTheSegmentList) {
  Open(Build(ThreeSegments()));
  ASSERT_EQ(exam().tables.segments.count, 3);
  struct Case {
    int32_t file;
    uint16_t segment;
    int32_t offset;
    AddressRegion region;
  } const cases[] = {
      {0x00, kNoSegment, -0x40, AddressRegion::ExeHeaderRegion},
      {0x3F, kNoSegment, -0x01, AddressRegion::ExeHeaderRegion},
      {0x40, 0x0000, 0x0000, AddressRegion::Code16},
      {0x40 + 0x120 + 0x10, 0x0012, -0x10, AddressRegion::DataRegion},  // DATA: offsets negated
      {0x40 + 0x450 + 0x08, 0x0045, 0x08, AddressRegion::Code16},
  };
  for (const Case& c : cases) {
    const Classification got = ClassifyAddress(exam(), c.file);
    EXPECT_EQ(got.segment, c.segment) << c.file;
    EXPECT_EQ(got.offset, c.offset) << c.file;
    EXPECT_EQ(got.region, c.region) << c.file;
  }
  EXPECT_EQ(FormatLogicalAddress(program_, 0x12, ClassifyAddress(exam(), 0x170).offset), "      ");
}

TEST_F(Address, ImageBytesInFrontOfTheFirstListedSegmentAreData) {
  fixtures::DosExe exe = SmallDos(Bytes(0x40, 0x90));
  exe.cs = 0x0002;
  Open(Build(exe));
  const Classification got = ClassifyAddress(exam(), 0x20 + 0x10);
  EXPECT_EQ(got.segment, 0);
  EXPECT_EQ(got.offset, -0x10);
  EXPECT_EQ(got.region, AddressRegion::DataRegion);
}

TEST_F(Address, DosLogicalInputSelectsListEntriesOrSegmentValues) {
  Open(Build(ThreeSegments()));
  run_.currentSegment = 0x0045;
  struct Case {
    const char* text;
    int32_t file;
  } const cases[] = {
      {"2:10", 0x40 + 0x130},  {"12:10", 0x40 + 0x130},  // entry 2 is segment 0012h
      {"0:0", 0x40},           {"FFFF:0", 0x40 + 0xFFFF0},
      {"3:8", 0x40 + 0x458},   {"10", 0x40 + 0x460},     // no segment: the current segment 45h is a segment value
      {"1:", -1},              {":5", -1},               {"10000:0", -1},
      {"1:$5", -1},            {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(GotoLogical(monitor(), c.text, 0), c.file) << c.text;
  // Lengths: up to the next entry, the last one up to the end of the image.
  EXPECT_EQ(LogicalToFile(exam(), kKindDos, 1, 0).segmentLength, 0x120);
  EXPECT_EQ(LogicalToFile(exam(), kKindDos, 2, 0).region, AddressRegion::DataRegion);
  EXPECT_EQ(LogicalToFile(exam(), kKindDos, 3, 0).segmentLength, 0x10);
}

// Two sections; the first has less virtual than raw data.
fixtures::PeProgram TwoSections() {
  fixtures::PeProgram p;
  p.sections = {fixtures::Section(".text", 0x1000, 0x400, fixtures::kSectionCode | fixtures::kSectionExecute),
                fixtures::Section(".data", 0x3000, 0x600, fixtures::kSectionInitialized)};
  p.sections[0].virtualSize = 0x180;
  return p;
}

TEST_F(Address, PeClassificationBySection) {
  Open(Build(TwoSections()));
  LoadPeHeader(exam());  // the report's analysis sets the section layout
  ASSERT_EQ(target().ExeKind, kKindPe);
  struct Case {
    int32_t file;
    uint16_t segment;
    int32_t offset;
    AddressRegion region;
  } const cases[] = {
      {0x10, kNoSegment, 0x10 - 0x40, AddressRegion::ExeHeaderRegion},
      {0x40, 0x0000, 0x0000, AddressRegion::Code16},  // the DOS stub
      {0x80, kNoSegment, 0x80 - 0x400, AddressRegion::PeHeaderRegion},
      {0x400, 1, 0x1000, AddressRegion::Code32},
      {0x57F, 1, 0x117F, AddressRegion::Code32},
      {0x580, 1, 0x1180, AddressRegion::UnusedRegion},
      {0x610, 2, 0x3010, AddressRegion::DataRegion},
      {0x800, kNoSegment, 0x800 - 0x600, AddressRegion::BeyondRegion},
  };
  for (const Case& c : cases) {
    const Classification got = ClassifyAddress(exam(), c.file);
    EXPECT_EQ(got.segment, c.segment) << c.file;
    EXPECT_EQ(got.offset, c.offset) << c.file;
    EXPECT_EQ(got.region, c.region) << c.file;
  }
  EXPECT_EQ(GotoLogical(monitor(), "2:3010", 0x400), 0x610);
  EXPECT_EQ(GotoLogical(monitor(), "1:1000", 0x400), 0x400);
  // In front of the new header the DOS rules apply (the stub).
  EXPECT_EQ(GotoLogical(monitor(), "0:10", 0x40), 0x50);
  // Section 0 and sections above the count have no header: no change.
  EXPECT_EQ(GotoLogical(monitor(), "0:10", 0x400), -1);
  EXPECT_EQ(GotoLogical(monitor(), "3:10", 0x400), -1);
}

TEST_F(Address, GotoCommands) {
  Open(Build(ThreeSegments()));
  struct Case {
    char command;
    const char* line;
    int32_t address;
  } const cases[] = {
      {'G', "1A0\n", 0x1A0},     {'G', "$1A0\n", -1},         {'G', " 1A0\n", -1},
      {'G', "1A0 \n", -1},       {'G', "\n", -1},             {'G', "#2:10\n", 0x170},
      {'G', "000000001A0\n", 0x1A0}, {'G', "123456789\n", -1}, {'#', "12:0\n", 0x160},
      {'#', "zz\n", -1},         {'+', "0\n", 0x40},           {'+', "x\n", -1},
  };
  for (const Case& c : cases) {
    Keys(c.line);
    int32_t address = 0;
    RunCommand(monitor(), static_cast<uint8_t>(c.command), 0x30, address);
    EXPECT_EQ(address, c.address) << c.command << c.line;
  }
  Keys("1A0\n");
  int32_t address = 0;
  RunCommand(monitor(), 'G', 0, address);
  EXPECT_EQ(TakeMemoryOutput().rfind("Goto Fileaddr or (#xxxx:yyyy log addr) :", 0), 0u);
}

TEST_F(Address, EntryCommandsByKind) {
  fixtures::ExtendedExe le;
  le.header = fixtures::Text("LE");
  le.header.resize(0x40);
  le.stubImage = Bytes(0x20, 0x90);
  Open(Build(le));
  ASSERT_EQ(target().ExeKind, kKindLe);
  int32_t address = 0;
  RunCommand(monitor(), 'O', 0, address);
  EXPECT_EQ(address, -1);
  RunCommand(monitor(), 'M', 0, address);
  EXPECT_EQ(address, target().dosEntryAddress);

  fixtures::PeProgram pe = TwoSections();
  pe.entryPoint = 0x1010;
  Open(Build(pe));
  LoadPeHeader(exam());
  RunCommand(monitor(), 'O', 0, address);
  EXPECT_EQ(address, 0x410);
}

}  // namespace
}  // namespace veltron
