#include "exe/packer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace veltron {
namespace {

struct Case {
  const char* what;
  std::string mark;  // bytes from header offset 28 on
  int headerBytes;
  const char* name;
  const char* text;
  const char* version;
};

TEST(PackerMarks, TableRowsAndTheirNames) {
  using namespace std::string_literals;
  const Case cases[] = {
      {"no mark", ""s, 32, "", "", ""},
      {"Tlink jr", "\x01\x00\xFB\x30jr"s, 32, "Tlink V3.0", "Borland Tlink V3.0", "3.0"},
      {"Tlink rj", "\x01\x00\xFB\x51rj"s, 32, "Tlink V5.1", "Borland Tlink V5.1", "5.1"},
      {"ARJ", "RJSX"s, 32, "ARJ", "ARJ", ""},
      {"ARC", "RSFX"s, 32, "ARC", "ARC", ""},
      {"LZEXE 0.90", "LZ09"s, 32, "LZEXE V0.9", "LZEXE V0.90", "0.90"},
      {"LZEXE 0.91", "LZ91"s, 32, "LZEXE V0.9", "LZEXE V0.91", "0.91"},
      {"PKLITE 1.15", "\x0F\x01PKLITE"s, 48, "PKLITE V1.", "PKLITE V1.15", "1.15"},
      {"PKLITE 1.03", "\x03\x11PKLITE"s, 48, "PKLITE V1.", "PKLITE V1.3", "1.03"},  // the name keeps 10 characters
      {"PKlite", "\x0E\x01PKlite"s, 48, "PKLITE V1.", "PKLITE V1.14", "1.14"},
      {"APS", "APS\x1A"s, 32, "APS", "APS", ""},
      {"LHarc 1", "\0\0\0\0\xE9\0\0\0\0LHarc's SFX"s, 48, "LHarc V1.x", "LHarc V1.x", ""},
      {"LHa 2.10", "\0\0\0\0\0\0\0\0LHa's SFX"s, 48, "LHarc V2.1", "LHarc V2.10", "2.10"},
      {"LHA 2.13", "\0\0\0\0\0\0\0\0LHA's SFX"s, 48, "LHarc V2.1", "LHarc V2.13", "2.13"},
      {"Crunch", "\x01\x00\x8A\x01\x65\x15"s, 32, "Crunch", "Crunch", ""},
      {"PKARC", "\x01\x00\x02\x00\x00\x07"s, 32, "PKARC V3.5", "PKARC V3.5", "3.5"},
      {"BSA", "\x0F\x00\xA7"s, 32, "BSA", "BSA", ""},
      {"LARC", "\0\0\0\0SFX by LARC"s, 48, "LARC SFX", "LARC SFX", ""},
      {"LH", "\0\0\0\0\0\0\0\0LH's SFX"s, 48, "LH SFX", "LH SFX", ""},
      {"djASM", "ub.h"s, 32, "djASM", "djASM", ""},
      {"version byte v", "\x01\x00\xFBvjr"s, 32, "Tlink V7.6", "Borland Tlink V7.6", "7.6"},
      {"unknown bytes", "hello"s, 32, "", "", ""},
  };
  for (const Case& c : cases) {
    uint8_t header[64] = {'M', 'Z'};
    std::memcpy(header + 28, c.mark.data(), c.mark.size());
    const PackerMark mark = FindPackerMark(header, c.headerBytes);
    EXPECT_EQ(mark.name, c.name) << c.what;
    EXPECT_EQ(mark.text, c.text) << c.what;
    EXPECT_EQ(mark.version, c.version) << c.what;
  }
}

TEST(PackerMarks, OnlyBytesUpToTheHeaderCountAsAMark) {
  // A mark byte at offset 40 lies behind a 32-byte header: no mark at all.
  uint8_t header[64] = {'M', 'Z'};
  header[40] = 'x';
  EXPECT_EQ(FindPackerMark(header, 32).name, "");
  EXPECT_EQ(VersionText(0x30), "3.0");
  EXPECT_EQ(VersionText(0x51), "5.1");
}

}  // namespace
}  // namespace veltron
