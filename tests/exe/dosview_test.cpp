#include "exe/dosview.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "exe/segments.h"
#include "fixtures/examined_program.h"
#include "fixtures/exe_builder.h"
#include "console/console.h"
#include "console/console_sink.h"

namespace veltron {
namespace {

using fixtures::Bytes;

// The views write to the console, whose memory form catches them; each
// program is opened from its file with a fresh examination.
class DosView : public testing::Test {
 protected:
  void Open(const fixtures::DosExe& exe) { ASSERT_EQ(opened_.OpenFile(dir_.Write("T.EXE", Build(exe))), 0); }
  // The view of the program, with keys for its two waits.
  std::string View(const fixtures::DosExe& exe, const std::string& keys = "") {
    StartMemoryConsole(true, keys);
    Open(exe);
    EXPECT_EQ(TakeMemoryOutput(), "");
    ShowDosHeader(opened_.exam(), out_);
    return TakeMemoryOutput();
  }
  fixtures::TempDir dir_;
  ExaminedProgram opened_;
  ConsoleSink out_;
};

// A two-column line: the right entry starts at column 40.
std::string Pair(const std::string& left, const std::string& right) {
  return left + std::string(left.size() < 40 ? 40 - left.size() : 0, ' ') + right + "\n";
}

// A relocated word at image offset `at` holding `segment`, behind the
// instruction bytes `before`, with its relocation entry in segment 0.
void Reference(fixtures::DosExe& exe, size_t at, const Bytes& before, uint16_t segment) {
  fixtures::Place(exe.image, at - before.size(), before);
  fixtures::PutWord(exe.image, at, segment);
  exe.relocs.push_back({static_cast<uint16_t>(at), 0});
}
const Bytes kMovAx = {0xB8};              // MOV AX,seg: data
const Bytes kFarCall = {0x9A, 0x00, 0x00};  // CALL seg:0000: code

TEST_F(DosView, PlainProgramWithoutRelocations) {
  fixtures::DosExe exe;
  exe.cs = 0x0002;
  exe.ip = 0x0010;
  exe.ss = 0x0005;
  exe.sp = 0x0200;
  exe.minalloc = 0x0011;
  exe.checksum = 0x1234;
  exe.overlay = 0x0003;
  exe.image = Bytes(0x60, 0x90);  // header 32 bytes, image to file offset 80h
  const std::string out = View(exe, "xy");
  EXPECT_EQ(out,
            "\n" +
                Pair("Sign          :5A4D MZ", "Stackseg      :0005") +
                Pair("PageRest      :0080", "SPoffs        :0200") +
                Pair("Pages         :0001", "Checksum      :1234") +
                Pair("Reloc_Nr      :0000", "Startaddr     :0002:0010") +
                Pair("header_size   :0002", "minalloc      :0011") +
                Pair("reloc_start   :001C", "maxalloc      :FFFF") +
                Pair("Overlay_number:0003", "reserved      :") +
            "\n"
            " >>> Segment list\n"
            "segment #01 0002  fileaddr: 00000040  len: 0040 CODE\n"
            " >>> back");
  // Each wait took one key, and the tab stop is back to normal.
  EXPECT_EQ(ReadCommandKey(), 0x1B);
  WriteChar('\t');
  EXPECT_EQ(TakeMemoryOutput(), "\t");
}

TEST_F(DosView, MarkGapDumpSizeLineAndDataSegment) {
  fixtures::DosExe exe;
  exe.relocStart = 0x28;
  exe.headerPatches.push_back({28, {0x00, 0x00, 0xFB, 0x30, 'j', 'r'}});  // Tlink 3.0
  exe.image = Bytes(0x50, 0x90);
  Reference(exe, 0x11, kMovAx, 0x0004);
  Reference(exe, 0x23, kFarCall, 0x0002);
  exe.trailing = {1, 2, 3};
  const std::string out = View(exe);
  EXPECT_EQ(out,
            "\n" +
                Pair("Sign          :5A4D MZ", "Stackseg      :0000") +
                Pair("PageRest      :0080", "SPoffs        :0100") +
                Pair("Pages         :0001", "Checksum      :0000") +
                Pair("Reloc_Nr      :0002", "Startaddr     :0000:0000") +
                Pair("header_size   :0003", "minalloc      :0000") +
                Pair("reloc_start   :0028", "maxalloc      :FFFF") +
                Pair("Overlay_number:0000", "reserved      :Borland Tlink V3.0") +
            "\n"
            "0000001C  00 00 FB 30 6A 72 00 00 00 00 00 00" + std::string(12, ' ') + " ...0jr......\n"
            "\n"
            "EXE-Filesize: 131 DOS-Imagesize : 128\n"
            " >>> Segment list\n"
            "segment #01 0000  fileaddr: 00000030  len: 0020 CODE\n"
            "segment #02 0002  fileaddr: 00000050  len: 0020 CODE\n"
            "segment #03 0004  fileaddr: 00000070  len: 0010 DATA\n"
            " >>> back");
}

TEST_F(DosView, RelocationTableAt64ShowsOemFieldsAndNewHeaderOffset) {
  fixtures::DosExe exe;
  exe.relocStart = 0x40;
  exe.headerPatches.push_back({36, {0x34, 0x12, 0x78, 0x56}});
  exe.headerPatches.push_back({44, fixtures::Text("ABCD")});
  exe.headerPatches.push_back({60, {0xCD, 0xAB, 0x00, 0x00}});  // beyond the file
  exe.image = Bytes(0x20, 0x90);
  const std::string out = View(exe);
  const std::string tail = out.substr(out.find("reserved      :"));
  EXPECT_EQ(tail,
            "reserved      :\n"
            "\n"
            "0000001C  00 00 00 00 00 00 00 00 34 12 78 56 00 00 00 00 ........4.xV....\n"
            "0000002C  41 42 43 44 00 00 00 00 00 00 00 00 00 00 00 00 ABCD............\n"
            "0000003C  CD AB 00 00" + std::string(36, ' ') + " ....\n"
            "\n"
            "OEMid         :1234\n"
            "OEMINFO       :5678\n"
            "LFAnew        :0000ABCD\n"
            " >>> Segment list\n"
            "segment #01 0000  fileaddr: 00000040  len: 0020 CODE\n"
            " >>> back");
}

// What stands between the header fields and the segment list prompt, line by
// line: "" for an empty line, "dump" for a dump line, "blanks" for the blank
// line that closes a dump ending on a full line, otherwise the label.
std::vector<std::string> MiddleLines(const std::string& out) {
  const size_t from = out.find('\n', out.find("reserved      :")) + 1;
  std::istringstream in(out.substr(from, out.find(" >>> Segment list") - from));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      lines.push_back("");
    } else if (line.rfind("000000", 0) == 0) {
      lines.push_back("dump");
    } else if (line == std::string(56, ' ')) {
      lines.push_back("blanks");
    } else {
      lines.push_back(line.substr(0, line.find(' ')));
    }
  }
  return lines;
}

TEST_F(DosView, GapAndOemLinesFollowTheRelocationTableStart) {
  struct Case {
    uint16_t relocStart;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, {""}},
      {28, {""}},
      {44, {"", "dump", "blanks", ""}},
      {56, {"", "dump", "dump", ""}},
      {57, {"", "dump", "dump", "", "OEMid"}},
      {58, {"", "dump", "dump", "", "OEMid"}},
      {59, {"", "dump", "dump", "", "OEMid", "OEMINFO"}},
      {60, {"", "dump", "dump", "blanks", "", "OEMid", "OEMINFO"}},
      {61, {"", "dump", "dump", "dump", "", "OEMid", "OEMINFO", "LFAnew"}},
      {0x100, {"", "dump", "dump", "dump", "", "OEMid", "OEMINFO", "LFAnew"}},
  };
  for (const Case& c : cases) {
    fixtures::DosExe exe;
    exe.relocStart = c.relocStart;
    exe.image = Bytes(0x20, 0x90);
    EXPECT_EQ(MiddleLines(View(exe)), c.lines) << "reloc_start " << c.relocStart;
  }
}

TEST_F(DosView, LongAndNegativeSegmentLengths) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x20, 0x90);
  Reference(exe, 0x11, kMovAx, 0x1000);  // a data segment 64 KB on, behind the image
  StartMemoryConsole(true, "");
  Open(exe);
  BuildSegmentList(opened_.exam());
  EXPECT_EQ(TakeMemoryOutput(), "");
  WriteSegmentList(opened_.exam(), out_);
  EXPECT_EQ(TakeMemoryOutput(),
            "segment #01 0000  fileaddr: 00000020  len: 00010000 CODE\n"
            "segment #02 1000  fileaddr: 00010020  len: 0000 DATA\n");
}

TEST_F(DosView, EntriesFrom256OnTakeThreeDigits) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x20, 0x90);
  StartMemoryConsole(true, "");
  Open(exe);
  SegmentListTable& list = opened_.tables().segments;
  for (int i = 0; i < 257; ++i) list.entries[i] = {static_cast<uint16_t>(i), kMarkCode};
  list.count = 257;
  EXPECT_EQ(TakeMemoryOutput(), "");
  WriteSegmentList(opened_.exam(), out_);
  std::istringstream in(TakeMemoryOutput());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 257u);
  EXPECT_EQ(lines[254], "segment #FF 00FE  fileaddr: 00001000  len: 0010 CODE");
  EXPECT_EQ(lines[255], "segment #100 00FF  fileaddr: 00001010  len: 0010 CODE");
  EXPECT_EQ(lines[256], "segment #101 0100  fileaddr: 00001020  len: 0000 CODE");
}

}  // namespace
}  // namespace veltron
