#include "exe/segments.h"

#include <gtest/gtest.h>

#include <map>

#include "fixtures/examined_program.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"

namespace veltron {
namespace {

using fixtures::Bytes;

// Each program is opened from its file with a fresh examination, whose
// segment list is not built yet.
class Segments : public testing::Test {
 protected:
  void Open(const fixtures::DosExe& exe) {
    ASSERT_EQ(opened_.OpenFile(dir_.Write("T.EXE", Build(exe))), 0);
    ASSERT_EQ(List().count, 0);
  }
  Examination& e() { return opened_.exam(); }
  SegmentListTable& List() { return opened_.tables().segments; }
  std::map<uint16_t, int> Marks() {
    std::map<uint16_t, int> marks;
    for (int i = 0; i < List().count; ++i) marks[List().entries[i].segment] = List().entries[i].mark;
    return marks;
  }
  fixtures::TempDir dir_;
  ExaminedProgram opened_;
};

// A far call (or jump) at image offset at to segment:offset, with its relocation entry.
void FarTransfer(fixtures::DosExe& exe, size_t at, uint8_t opcode, uint16_t segment, uint16_t offset = 0) {
  fixtures::Place(exe.image, at, {opcode});
  fixtures::PutWord(exe.image, at + 1, offset);
  fixtures::PutWord(exe.image, at + 3, segment);
  exe.relocs.push_back({static_cast<uint16_t>((at + 3) % 16), static_cast<uint16_t>((at + 3) / 16)});
}

TEST_F(Segments, AProgramWithoutRelocationsHasItsEntrySegment) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x100, 0x90);
  exe.cs = 0x0008;
  Open(exe);
  BuildSegmentList(e());
  EXPECT_EQ(Marks(), (std::map<uint16_t, int>{{0x0008, 255}}));
  EXPECT_EQ(FindFarReference(e(), 0x00080000), 0);
}

TEST_F(Segments, MarksFromFarCallsJumpsAndOtherWords) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x2000, 0x90);
  FarTransfer(exe, 0x10, 0x9A, 0x0400);  // a far call and a far jump to 0400h
  FarTransfer(exe, 0x20, 0xEA, 0x0400);
  FarTransfer(exe, 0x30, 0x9A, 0xF000);  // high segments sort last
  FarTransfer(exe, 0x40, 0x9A, 0x1000);
  FarTransfer(exe, 0x50, 0xB8, 0x0800);  // MOV AX,seg: data
  for (int i = 0; i < 300; ++i) FarTransfer(exe, 0x100 + 5 * static_cast<size_t>(i), 0x9A, 0x0900);
  Open(exe);
  BuildSegmentList(e());
  // The entry segment 0 and the segments that hold relocated words are code.
  std::map<uint16_t, int> expected = {{0x0000, 255}, {0x0400, 2}, {0x0800, 0}, {0x0900, 255},
                                      {0x1000, 1},   {0xF000, 1}};
  for (const auto& r : exe.relocs) expected[r.segment] = 255;
  EXPECT_EQ(Marks(), expected);
  for (int i = 1; i < List().count; ++i) {
    EXPECT_LT(List().entries[i - 1].segment, List().entries[i].segment);
  }
  // A second build leaves the list as it is.
  List().entries[0].mark = 7;
  BuildSegmentList(e());
  EXPECT_EQ(List().entries[0].mark, 7);
  // The far pointer 0400h:0000h is stored first by entry 1; 0400h:0001h nowhere.
  EXPECT_EQ(FindFarReference(e(), 0x04000000), 1);
  EXPECT_EQ(FindFarReference(e(), 0x10000000), 4);
  EXPECT_EQ(FindFarReference(e(), 0x04000001), 0);
}

TEST_F(Segments, RelocationEntriesOutsideTheFile) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x100, 0x90);
  exe.relocs = {{0xFFFF, 0xFFFF}, {0x0000, 0x0800}};  // far beyond the end of the file
  Open(exe);
  BuildSegmentList(e());
  // Their words read as 0: segment 0 (the entry's, already code) keeps its mark.
  EXPECT_EQ(Marks(), (std::map<uint16_t, int>{{0x0000, 255}, {0x0800, 255}, {0xFFFF, 255}}));
  EXPECT_EQ(FindFarReference(e(), 0), 1);  // what cannot be read compares as 0
}

TEST_F(Segments, MoreThanAThousandSegmentsKeepTheFirstThousand) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x100, 0x90);
  exe.cs = 0x0005;
  for (uint16_t i = 0; i < 1500; ++i) exe.relocs.push_back({0, static_cast<uint16_t>(3000 - 2 * i)});
  Open(exe);
  BuildSegmentList(e());
  ASSERT_EQ(List().count, kMaxSegments);
  const std::map<uint16_t, int> marks = Marks();
  EXPECT_EQ(marks.size(), static_cast<size_t>(kMaxSegments));
  EXPECT_TRUE(marks.count(0x0005));  // the entry segment came first
  EXPECT_TRUE(marks.count(3000));    // then the segments in the order of the table
  EXPECT_FALSE(marks.count(3000 - 2 * 1499));
  // Entries already held still take their marks.
  AddSegment(List(), 0x0005, 1);
  EXPECT_EQ(Marks().at(0x0005), 255);
}

TEST_F(Segments, APascalProgramsUnitsAreCode) {
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram();
  Open(program.exe);
  BuildSegmentList(e());
  const auto marks = Marks();
  EXPECT_EQ(marks.at(0), 255);
  EXPECT_EQ(marks.at(program.layout.crtSegment), 255);
  EXPECT_EQ(marks.at(program.layout.systemSegment), 255);
  EXPECT_EQ(marks.at(program.layout.dataSegment), 0);  // only named by MOV DX,data
}

}  // namespace
}  // namespace veltron
