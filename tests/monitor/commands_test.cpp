#include "monitor/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/exe_builder.h"
#include "monitor/monitor.h"
#include "monitor/monitor_fixture.h"

namespace veltron {
namespace {

using fixtures::Bytes;

class Commands : public MonitorTest {
 protected:
  // Runs one command with the typed input; gives the new view address.
  int32_t Command(uint8_t key, int32_t current, const std::string& input, std::string* out = nullptr) {
    Keys(input);
    int32_t address = 0;
    RunCommand(monitor(), key, current, address);
    const std::string written = TakeMemoryOutput();
    if (out != nullptr) *out = written;
    return address;
  }
};

TEST_F(Commands, ByteListsAreParsedByTokens) {
  struct Case {
    const char* text;
    Bytes bytes;
    bool oops;
  } const cases[] = {
      {"11,22 33", {0x11, 0x22, 0x33}, false},
      {"11 , 22,,33", {0x11, 0x22, 0x33}, false},
      {"1000", {0x00, 0x10}, false},
      {"0A", {0x0A}, false},
      {"ABC", {0xBC, 0x0A}, false},
      {"4D5A", {0x5A, 0x4D}, false},
      {"4d5a ", {0x5A, 0x4D}, false},
      {"90 G1", {0x90}, true},
      {"90 1G1", {0x90}, true},  // bytes taken from the faulty token are dropped
      {"G1 90", {}, true},
      {" ,, ", {}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    TakeMemoryOutput();
    EXPECT_EQ(ParseHexBytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(TakeMemoryOutput(), c.oops ? "oops,???" : "") << c.text;
  }
}

// 100h bytes: 00h at 40h, 41h and 80h, 90h at 60h, everything else 11h.
Bytes SearchFile() {
  fixtures::DosExe exe = SmallDos(Bytes(0x100 - 0x20, 0x11));
  Bytes file = Build(exe);
  file[0x40] = file[0x41] = file[0x80] = 0x00;
  file[0x60] = 0x90;
  return file;
}

TEST_F(Commands, SearchFromTheByteBehindTheView) {
  Open(SearchFile());
  std::string out;
  // ff 00 ff: any byte, 00h, any byte; matches at 3Fh, 40h and 7Fh.
  EXPECT_EQ(Command('S', 0x3E, "ff 00 ff\n", &out), 0x3F);
  EXPECT_EQ(out.rfind("Search hexbytes xx,yy, ... (FF=wildcard):", 0), 0u);
  EXPECT_EQ(Command('S', 0x3F, "\n"), 0x40);     // Enter repeats the last text
  EXPECT_EQ(Command('c', 0x40, "", &out), 0x7F);  // F3: no prompt
  EXPECT_EQ(out, "");
  EXPECT_EQ(Command('c', 0x7F, "", &out), 0x7F);  // no more: the view stays
  EXPECT_EQ(out, "not found");
  EXPECT_EQ(Command('S', 0x10, "90 G1\n", &out), 0x60);  // the bytes in front of the faulty token
  EXPECT_NE(out.find("oops,???"), std::string::npos);
  EXPECT_EQ(Command('S', 0x10, "ff\n"), 0x11);  // wildcards only: the next byte
  EXPECT_EQ(Command('S', 0x200, "90\n", &out), 0x200);  // beyond the end
  EXPECT_EQ(out.substr(out.size() - 9), "not found");
}

TEST_F(Commands, AgainBeforeAnySearchPrompts) {
  Open(SearchFile());
  std::string out;
  EXPECT_EQ(Command('c', 0, "90\n", &out), 0x60);
  EXPECT_EQ(out.rfind("Search hexbytes", 0), 0u);
  EXPECT_EQ(Command('S', 0, "\n"), 0x60);  // the text is kept
  run_.lastSearchText.clear();
  EXPECT_EQ(Command('S', 0, "\n"), -1);  // nothing to search for
  EXPECT_EQ(Command('S', 0, "G1\n"), -1);
}

TEST_F(Commands, PatchWritesTheCopy) {
  Open(SearchFile());
  const std::string copy = dir_.path() + "T.EX$";
  std::string out;
  struct Refused {
    const char* input;
    const char* written;
  } const refused[] = {
      {"\n", "Fileadr: b1 b2 ..."},
      {"1A3 :90\n", "Fileadr: b1 b2 ...\noops,???"},
      {"1A3\n", "Fileadr: b1 b2 ...\noops,???"},
      {"$1A3:90\n", "Fileadr: b1 b2 ...\noops,???"},
      {"1A3:\n", "Fileadr: b1 b2 ...\n"},
      {"1A3:90\nN", "Fileadr: b1 b2 ...\nPatch file? (y/n)\n"},
      {"1A3:90\n\x1b", "Fileadr: b1 b2 ...\nPatch file? (y/n)\n"},  // Esc only refuses
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(Command('P', 0x10, r.input, &out), -1) << r.input;
    EXPECT_EQ(out.substr(0, std::string(r.written).size()), r.written) << r.input;
    EXPECT_FALSE(std::filesystem::exists(copy)) << r.input;
  }
  // "j" patches; the replacement is refused.
  EXPECT_EQ(Command('P', 0x10, "A3: 90 90,EB\njn", &out), -1);
  Bytes expected = SearchFile();
  expected[0xA3] = 0x90;
  expected[0xA4] = 0x90;
  expected[0xA5] = 0xEB;
  EXPECT_EQ(fixtures::ReadFile(copy), expected) << out;
  EXPECT_EQ(fixtures::ReadFile(target().fullName), SearchFile());
  // A faulty token still offers the bytes in front of it.
  std::filesystem::remove(copy);
  EXPECT_EQ(Command('P', 0x10, "A3: 90 G1\nyn", &out), -1);
  expected = SearchFile();
  expected[0xA3] = 0x90;
  EXPECT_EQ(fixtures::ReadFile(copy), expected) << out;
}

TEST_F(Commands, LoadNamesTheFileLikeDos) {
  Open(SearchFile());
  const std::string dir = dir_.path();
  dir_.Write("other.exe", Build(SmallDos(Bytes(0x40, 0x22))));
  dir_.Write("other.com", Build(SmallDos(Bytes(0x40, 0x33))));
  dir_.Write("sub/third.exe", Build(SmallDos(Bytes(0x40, 0x44))));
  struct Case {
    const char* input;
    std::string name;
  } const cases[] = {
      {"other\n", dir + "other.exe"},
      {"other.\n", dir + "other.exe"},
      {"other.com\n", dir + "other.com"},
      {"OTHER\n", dir + "other.exe"},  // the letter case of the file as it is
  };
  for (const Case& c : cases) {
    Open(SearchFile());
    EXPECT_EQ(Command('L', 0x30, c.input), 0) << c.input;
    EXPECT_EQ(target().fullName, c.name);
  }
  EXPECT_EQ(Command('L', 0x30, dir + "sub/third\n"), 0);
  EXPECT_EQ(target().fullName, dir + "sub/third.exe");
  std::string out;
  EXPECT_EQ(Command('L', 0x30, "missing\n", &out), -1);
  EXPECT_EQ(out, "Load File:\nError reading File\n");
  EXPECT_FALSE(monitor().session.IsOpen());
}

}  // namespace
}  // namespace veltron
