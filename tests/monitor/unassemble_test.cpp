#include "monitor/unassemble.h"

#include <gtest/gtest.h>

#include <string>

#include "exe/ne.h"
#include "fixtures/exe_builder.h"
#include "monitor/monitor_fixture.h"

namespace veltron {
namespace {

using fixtures::Bytes;

class Unassemble : public MonitorTest {
 protected:
  // Runs the view from address with the keys; gives its output.
  std::string View(int32_t& address, const std::string& keys, char& command) {
    Keys(keys);
    UnassembleView(monitor(), address, command);
    return TakeMemoryOutput();
  }
  std::string View(int32_t address, const std::string& keys) {
    char command = ' ';
    return View(address, keys, command);
  }
  // The n-th line (from 0) of the output.
  static std::string Line(const std::string& out, size_t n) {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) start = out.find('\n', start) + 1;
    return out.substr(start, out.find('\n', start) - start);
  }
};

// A header of two paragraphs, then segment 0000h of NOPs.
Bytes NopProgram(size_t imageSize = 0x200) {
  return Build(SmallDos(Bytes(imageSize, 0x90)));
}

TEST_F(Unassemble, PageAtZeroShowsTheHeaderAsDataThenCode) {
  Open(NopProgram());
  const std::string out = View(0, "Q");
  EXPECT_EQ(Line(out, 0), "");
  EXPECT_EQ(Line(out, 1), "Start of File");
  EXPECT_EQ(Line(out, 2), "00000000 EXEhead  4D 5A 20 00 02 00 00 00");
  EXPECT_EQ(Line(out, 5), "00000018 EXEhead  1C 00 00 00 00 00 00 00");
  EXPECT_EQ(Line(out, 6), "00000020 #0000:0000 90" + std::string(24, ' ') + " NOP    ");
  EXPECT_EQ(Line(out, 11), "00000025 #0000:0005 90" + std::string(24, ' ') + " NOP    ");
  EXPECT_EQ(Line(out, 12), "");  // ten lines, then the key
}

TEST_F(Unassemble, LinesAreCutAtRegionBoundaries) {
  // Segment 0000h (code) and segment 0012h (DATA, a word loaded by MOV).
  fixtures::DosExe exe = SmallDos(Bytes(0x140, 0x90));
  exe.headerParagraphs = 4;
  fixtures::Place(exe.image, 0, {0xB8, 0x00, 0x00, 0x12, 0x00});
  exe.relocs = {{3, 0}};
  fixtures::Place(exe.image, 0x11F, {0xB8, 0x34, 0x12});  // MOV AX,1234h over the boundary
  Open(Build(exe));
  // A data line that reaches the image after 3 bytes.
  std::string out = View(0x3D, "Q");
  EXPECT_EQ(Line(out, 1), "0000003D EXEhead  00 00 00");
  EXPECT_EQ(Line(out, 2).substr(0, 20), "00000040 #0000:0000 ");
  // An instruction over the start of the DATA segment is listed whole; the
  // next line starts at the boundary.
  out = View(0x40 + 0x11F, "Q");
  EXPECT_EQ(Line(out, 1), "0000015F #0000:011F B8 34 12" + std::string(18, ' ') + " MOV    AX,1234");
  EXPECT_EQ(Line(out, 2), "00000160  DATA    34 12 90 90 90 90 90 90");
  EXPECT_EQ(run_.currentSegment, 0x0012);
}

TEST_F(Unassemble, PagingKeys) {
  // A header of 20h paragraphs (200h bytes) in front of 200h NOPs.
  fixtures::DosExe exe = SmallDos(Bytes(0x200, 0x90));
  exe.headerParagraphs = 0x20;
  Open(Build(exe));
  struct Case {
    int32_t start;
    std::string keys;
    const char* firstLine;  // of the second page
  } const cases[] = {
      {0x100, "\x03Q", "00000150 EXEhead "},     // PgDn: where the page ended
      {0x100, "\x18Q", "00000150 EXEhead "},     // Down
      {0x100, "\x12Q", "000000B0 EXEhead "},     // PgUp on a data page: 160 back from its end
      {0x100, "\x05Q", "000000B0 EXEhead "},     // Up
      {0x300, "\x12Q", "000002F6 #0000:00F6 90"},  // PgUp on a code page: ten instructions back
      {0x100, "\x17Q", "00000300 #0000:0100 90"},  // End: file size - 256
      {0x300, "G1A0\nQ", "000001A0 EXEhead "},  // commands go to the command handler
      {0x300, "G\nQ", "00000300 #0000:0100 90"},   // no address: the same page again
  };
  for (const Case& c : cases) {
    const std::string out = View(c.start, c.keys);
    const size_t second = out.find("\n\n") + 2;
    ASSERT_NE(second, std::string::npos + 2) << c.keys;
    EXPECT_EQ(out.substr(second, std::string(c.firstLine).size()), c.firstLine) << c.keys << "\n" << out;
  }
  // Home, and PgUp on the page at 0, show "Start of File".
  EXPECT_NE(View(0x300, "\x11Q").find("\n\nStart of File\n00000000 EXEhead "), std::string::npos);
  EXPECT_NE(View(0, "\x12Q").find("\n\nStart of File\n00000000 EXEhead "), std::string::npos);
}

TEST_F(Unassemble, QAndDHandTheKeyBack) {
  Open(NopProgram());
  int32_t address = 0x30;
  char command = ' ';
  View(address, "\x03" "D", command);
  EXPECT_EQ(command, 'D');
  EXPECT_EQ(address, 0x3A);  // the start of the last page
  View(address, "q", command);
  EXPECT_EQ(command, 'Q');
}

TEST_F(Unassemble, PageBeyondTheEndDecodesZeros) {
  Open(NopProgram(0x40));
  const std::string out = View(0x1000, "Q");
  EXPECT_EQ(Line(out, 1).substr(0, 36), "00001000 #0000:0FE0 00 00           ");
}

// An NE program: segment 1 (code, 35h bytes at sector 20h, two relocation
// records) and segment 2 (DATA, 20h bytes at sector 30h), alignment shift 4.
Bytes NeProgram() {
  fixtures::ExtendedExe exe;
  exe.header = fixtures::NeHeader();
  fixtures::PutWord(exe.header, 0x14, 0x0000);  // entry point 1:0000
  fixtures::PutWord(exe.header, 0x16, 0x0001);
  fixtures::PutWord(exe.header, 0x1C, 2);       // segment count
  fixtures::PutWord(exe.header, 0x22, 0x40);    // segment table behind the header
  fixtures::PutWord(exe.header, 0x32, 4);       // alignment shift
  for (const uint16_t entry : {uint16_t{0x24}, uint16_t{0x26}, uint16_t{0x28}, uint16_t{0x2A}}) {
    fixtures::PutWord(exe.header, entry, 0x50);  // the other tables: empty, behind the segment table
  }
  fixtures::PutWord(exe.header, 0x04, 0x50);    // entry table
  Bytes table;
  for (const uint16_t w : {0x20, 0x35, 0x0100, 0x35, 0x30, 0x20, 0x0001, 0x20}) {
    table.push_back(static_cast<uint8_t>(w & 0xFF));
    table.push_back(static_cast<uint8_t>(w >> 8));
  }
  fixtures::Place(exe.header, 0x40, table);
  Bytes file = Build(exe);
  file.resize(0x320, 0x90);
  // CALL FAR FFFF:FFFF at 1:0000 with a record for its pointer (internal: 2:0010).
  fixtures::Place(file, 0x200, {0x9A, 0xFF, 0xFF, 0xFF, 0xFF});
  fixtures::Place(file, 0x233, {0xB8, 0x34});  // MOV AX,nn34h: its last byte is the count's
  fixtures::PutWord(file, 0x235, 2);
  fixtures::Place(file, 0x237, {3, 0, 0x01, 0x00, 2, 0, 0x10, 0x00});
  fixtures::Place(file, 0x23F, {3, 0, 0x30, 0x00, 2, 0, 0x10, 0x00});
  return file;
}

TEST_F(Unassemble, NeSegmentsWithTheirRelocationRecords) {
  Open(NeProgram());
  LoadNeHeader(exam());  // as the report's analysis does
  ASSERT_EQ(target().ExeKind, kKindNe);
  struct Case {
    int32_t file;
    uint16_t segment;
    int32_t offset;
    AddressRegion region;
  } const cases[] = {
      {0x0100, kNoSegment, 0x100 - 0x200, AddressRegion::NeHeaderRegion},
      {0x0200, 1, 0x00, AddressRegion::Code16},
      {0x0234, 1, 0x34, AddressRegion::Code16},
      {0x0235, 1, 0x35, AddressRegion::RelocCountRegion},
      {0x0236, 1, 0x36, AddressRegion::RelocCountRegion},
      {0x0237, 1, 0x37, AddressRegion::RelocRecordsRegion},
      {0x0246, 1, 0x46, AddressRegion::RelocRecordsRegion},
      {0x0247, 1, 0x47, AddressRegion::UnusedRegion},
      {0x024F, 1, 0x4F, AddressRegion::UnusedRegion},
      {0x0250, kNoSegment, 0x250 - 0x235, AddressRegion::BeyondRegion},
      {0x0310, 2, 0x10, AddressRegion::DataRegion},
  };
  for (const Case& c : cases) {
    const Classification got = ClassifyAddress(exam(), c.file);
    EXPECT_EQ(got.segment, c.segment) << c.file;
    EXPECT_EQ(got.offset, c.offset) << c.file;
    EXPECT_EQ(got.region, c.region) << c.file;
  }
  EXPECT_EQ(GotoLogical(monitor(), "9:0", 0x200), 0x300);  // above the count: the last segment
  EXPECT_EQ(GotoLogical(monitor(), "0:0", 0x200), -1);
  EXPECT_EQ(FormatLogicalAddress(monitor().session.program(), 1, 0x10), "#01:0010");

  const std::string out = View(0x200, "Q");
  EXPECT_EQ(Line(out, 1).substr(0, 36), "00000200 #01:0000 9A FF FF FF FF    ");
  // The record for the pointer at 1:0001 names its target.
  EXPECT_EQ(Line(out, 1), "00000200 #01:0000 9A FF FF FF FF" + std::string(12, ' ') + " CALL   FFFF:FFFF [#2:0010]");
  // An instruction over the end of the data is listed whole; the count follows.
  const std::string end = View(0x233, "Q");
  EXPECT_EQ(Line(end, 1), "00000233 #01:0033 B8 34 02" + std::string(18, ' ') + " MOV    AX,0234");
  EXPECT_EQ(Line(end, 2), "00000235 #Relocs  02 00");
  EXPECT_EQ(Line(end, 3), "00000237 Reloctab 03 00 01 00 02 00 10 00");
  EXPECT_EQ(Line(end, 5), "00000247 Unused   90 90 90 90 90 90 90 90");
  EXPECT_EQ(Line(end, 6), "0000024F Unused   90");
}

}  // namespace
}  // namespace veltron
