#include "exe/dump.h"

#include <gtest/gtest.h>

#include <string>

#include "exe/program.h"
#include "exe/segments.h"
#include "fixtures/examined_program.h"
#include "fixtures/exe_builder.h"
#include "console/console.h"
#include "console/console_sink.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {
namespace {

using fixtures::Bytes;

class Dump : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }
  // Opens exactly these bytes, held in memory, and examines them afresh.
  // Most are no program: the opening's code does not matter to the dump,
  // which reads only the bytes.
  int16_t Open(const Bytes& bytes, const std::string& name = "T.EXE") { return opened_.OpenImage(bytes, name); }
  // The dump as the monitor writes it: through the console's sink.
  std::string Dumped(int32_t start, int32_t count, char column = kFileAddressColumn) {
    TakeMemoryOutput();
    ConsoleSink out;
    DumpBytes(opened_.exam(), start, count, column, out);
    return TakeMemoryOutput();
  }
  ExaminedProgram opened_;  // nothing open until Open
};

// 0, 1, ... n - 1 (mod 256).
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST_F(Dump, FullLinesOfADosProgramEndWithABlankLine) {
  Bytes file = fixtures::Text("MZ");
  fixtures::Place(file, 2, fixtures::Text("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  Open(file);
  const std::string out = Dumped(0, 32);
  const std::string first =
      "00000000  4D 5A 30 31 32 33 34 35 36 37 38 39 41 42 43 44 MZ0123456789ABCD";
  const std::string second =
      "00000010  45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 EFGHIJKLMNOPQRST";
  EXPECT_EQ(first.size(), 74u);
  EXPECT_EQ(out, first + "\n" + second + "\n" + std::string(56, ' ') + "\n");
}

TEST_F(Dump, PartialLastLineKeepsTheCharacterColumn) {
  Open(Counting(0x40));
  const std::string out = Dumped(0x1C, 20);
  EXPECT_EQ(out,
            "0000001C  1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B .... !\"#$%&'()*+\n"
            "0000002C  2C 2D 2E 2F" + std::string(36, ' ') + " ,-./\n");
  // Both character columns start at column 57.
  EXPECT_EQ(out.find(" ,-./") - out.find("0000002C"), 57u);
}

TEST_F(Dump, CharacterColumnShowsOnly20hTo7Fh) {
  Open({0x1F, 0x20, 0x7F, 0x80, 0xFF, 0x00, 0x41});
  EXPECT_EQ(Dumped(0, 7), "00000000  1F 20 7F 80 FF 00 41" + std::string(27, ' ') + " . \x7F...A\n");
}

TEST_F(Dump, BytesFromTheFirstFailedReadOnShowHashes) {
  Open(fixtures::Text("abcdefghijklmnopqrst"));  // 20 bytes
  EXPECT_EQ(Dumped(0x10, 8), "00000010  71 72 73 74 ## ## ## ##" + std::string(24, ' ') + " qrst####\n");
  // Wholly beyond the end, and a full line of failed reads.
  EXPECT_EQ(Dumped(0x100, 16),
            "00000100  ## ## ## ## ## ## ## ## ## ## ## ## ## ## ## ## ################\n" + std::string(56, ' ') + "\n");
}

TEST_F(Dump, AnErrorLeftByAnEarlierReadDoesNotSuppressTheDump) {
  Open(fixtures::Text("abcd"));
  opened_.reader().Seek(10);
  opened_.reader().Byte();
  ASSERT_NE(opened_.reader().error, 0);
  EXPECT_EQ(Dumped(0, 4), "00000000  61 62 63 64" + std::string(36, ' ') + " abcd\n");
}

TEST_F(Dump, WritesNothingWithoutTargetAndForNegativeCounts) {
  EXPECT_EQ(Dumped(0, 16), "");  // nothing open: the seek fails
  Open(Counting(32));
  EXPECT_EQ(Dumped(0, -1), "");
  EXPECT_EQ(Dumped(0, 0), std::string(56, ' ') + "\n");
}

TEST_F(Dump, LogicalColumnFollowsTheFirstByte) {
  // A header of two paragraphs in front of a code segment 0000h.
  fixtures::DosExe exe;
  exe.headerParagraphs = 2;
  exe.image = Counting(0x40);
  ASSERT_EQ(Open(fixtures::Build(exe), "L.EXE"), 0);
  BuildSegmentList(opened_.exam());
  const std::string out = Dumped(0x10, 0x30, kLogicalAddressColumn);
  // Offsets -10h (six blanks), then 0 and 10h with the first byte's
  // segment: FFFFh, the header's.
  EXPECT_EQ(out,
            "        00 01 00 00 00 00 00 00 1C 00 00 00 00 00 00 00 ................\n"
            "#FFFF:0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ................\n"
            "#FFFF:0010  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ................\n" +
                std::string(56, ' ') + "\n");
  // From the image on: segment 0000h.
  EXPECT_EQ(Dumped(0x20, 1, kLogicalAddressColumn).substr(0, 14), "#0000:0000  00");
}

}  // namespace
}  // namespace veltron
