// The DOS header view on the report line's flow (/H), through the real binary.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;

std::string Pair(const std::string& left, const std::string& right) {
  return left + std::string(40 - left.size(), ' ') + right + "\n";
}

// A 100-byte program: 32 header bytes, a 64-byte image whose word at 11h
// (behind MOV AX) is relocated and names segment 0003h, and 4 bytes behind
// the image.
Bytes Program() {
  fixtures::DosExe exe;
  exe.image = Bytes(0x40, 0x90);
  fixtures::Place(exe.image, 0x10, {0xB8, 0x03, 0x00});
  exe.relocs.push_back({0x0011, 0x0000});
  exe.trailing = {0, 0, 0, 0};
  return Build(exe);
}

// The report line of the program and its header view up to the last wait.
std::string ReportWithView(const std::string& name) {
  return name + std::string(13 - name.size(), ' ') + "       100 01.01.00 12:00:00 MZ no TP/BP\n" +
         Pair("Sign          :5A4D MZ", "Stackseg      :0000") +
         Pair("PageRest      :0060", "SPoffs        :0100") +
         Pair("Pages         :0001", "Checksum      :0000") +
         Pair("Reloc_Nr      :0001", "Startaddr     :0000:0000") +
         Pair("header_size   :0002", "minalloc      :0000") +
         Pair("reloc_start   :001C", "maxalloc      :FFFF") +
         Pair("Overlay_number:0000", "reserved      :") +
         "\n"
         "EXE-Filesize: 100 DOS-Imagesize : 96\n"
         " >>> Segment list\n"
         "segment #01 0000  fileaddr: 00000020  len: 0030 CODE\n"
         "segment #02 0003  fileaddr: 00000050  len: 0010 DATA\n"
         " >>> back";
}

TEST(DosViewReport, HeaderViewFollowsEachReportLineAndEndOfInputGoesOn) {
  fixtures::TempDir dir;
  dir.Write("GAME.EXE", Program(), fixtures::ExampleTime());
  dir.Write("GAME2.EXE", Program(), fixtures::ExampleTime());
  // Four waits, no keys: each reads the end of input as Esc and goes on.
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "/H", "*.*"}, "", dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "\nPath: " + dir.path() + "\n" + ReportWithView("GAME.EXE") + "\n" +
                          ReportWithView("GAME2.EXE") + "\n");
}

}  // namespace
