// Packed programs through the real binary: the report analyses the program
// they unpack to, behind the packer's mark, and the repair writes the
// repaired unpacked program as the copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "exe/unpack.h"
#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/exe_packers.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;

constexpr char kCopyLine[] = " the patched .ex$ will be the unpacked program, larger than the packed .exe\n";

struct Style {
  fixtures::PackStyle style;
  const char* mark;
};
constexpr Style kStyles[] = {{fixtures::PackStyle::Lzexe090, "LZEXE V0.9"},
                             {fixtures::PackStyle::Lzexe091, "LZEXE V0.9"},
                             {fixtures::PackStyle::Pklite, "PKLITE V1."}};

Bytes Packed(const fixtures::DosExe& exe, fixtures::PackStyle style) {
  fixtures::PackOptions options;
  options.style = style;
  return fixtures::Pack(exe, options);
}

Bytes UnpackedFile(const Bytes& packed) {
  const veltron::UnpackResult r = veltron::Unpack(packed);
  EXPECT_EQ(r.error, veltron::UnpackError::None) << veltron::UnpackErrorText(r.error);
  return veltron::BuildMzFile(r.program);
}

class PackedPrograms : public testing::Test {
 protected:
  fixtures::RunResult Run(const std::string& sub, std::vector<std::string> args, const std::string& keys = "") {
    return fixtures::RunProgram(VELTRON_BINARY, args, keys, dir_.path() + sub);
  }
  std::string Put(const std::string& name, const Bytes& bytes) {
    return dir_.Write(name, bytes, fixtures::ExampleTime());
  }
  // What the report writes after the kind of the file's line, to the end.
  static std::string AfterKind(const std::string& output) {
    const size_t at = output.find(" MZ");
    return at == std::string::npos ? output : output.substr(at + 3);
  }
  fixtures::TempDir dir_;
};

TEST_F(PackedPrograms, ReportAnalysesTheUnpackedProgramBehindTheMark) {
  fixtures::PascalOptions noDelay;
  noDelay.delayCalled = false;
  fixtures::PascalOptions tp6;
  tp6.version = fixtures::PascalVersion::Tp60;
  for (const Style& s : kStyles) {
    for (const fixtures::PascalOptions& o : {fixtures::PascalOptions{}, noDelay, tp6}) {
      const Bytes packed = Packed(fixtures::BuildPascalProgram(o).exe, s.style);
      Put("plain/GAME.EXE", UnpackedFile(packed));
      Put("packed/GAME.EXE", packed);
      const auto plain = Run("plain", {"/Q", "/X", "GAME.EXE"});
      const auto r = Run("packed", {"/Q", "/X", "GAME.EXE"});
      SCOPED_TRACE(r.output);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_NE(AfterKind(plain.output).find(o.version == fixtures::PascalVersion::Bp70 ? " BP 7.0" : " TP 6.0"),
                std::string::npos);
      EXPECT_EQ(AfterKind(r.output), " " + std::string(s.mark) + AfterKind(plain.output));
    }
  }
}

// A packed file that cannot be unpacked shows why behind its mark, and the
// walk goes on to the next file; a packer we cannot unpack shows its mark.
TEST_F(PackedPrograms, UnpackFailuresEndTheLineAndTheWalkGoesOn) {
  const Bytes packed = Packed(fixtures::BuildPascalProgram({}).exe, fixtures::PackStyle::Lzexe091);
  fixtures::PackOptions noEnd;
  noEnd.endMark = false;
  fixtures::PackOptions newer;
  newer.style = fixtures::PackStyle::Pklite;
  newer.pkliteVersion = 0x0114;  // 1.20
  Put("a/A.EXE", Bytes(packed.begin(), packed.begin() + static_cast<long>(packed.size() - 40)));
  Put("a/B.EXE", fixtures::Pack(fixtures::BuildPascalProgram({}).exe, noEnd));
  Put("a/C.EXE", fixtures::Pack(fixtures::BuildPascalProgram({}).exe, newer));
  Put("a/D.EXE", UnpackedFile(packed));
  const auto r = Run("a", {"/Q", "/X", "*.EXE"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string out = r.output;
  // A file cut short inside its load image is no DOS program at all.
  EXPECT_NE(out.find("A.EXE             oh dear, File is either corrupt or a renamed .COM\nB.EXE"), std::string::npos)
      << out;
  EXPECT_NE(out.find("MZ LZEXE V0.9 oh dear, Packed data ends too early\nC.EXE"), std::string::npos) << out;
  EXPECT_NE(out.find("MZ PKLITE V1. oh dear, Packer version is unknown, can't unpack\nD.EXE"), std::string::npos)
      << out;
  EXPECT_NE(out.find("MZ BP 7.0"), std::string::npos) << out;
}

// The copy of a repaired packed program is exactly the copy the same repair
// writes for its unpacked program: the patches land in the unpacked layout.
// Replacing puts the copy in the packed file's place.
TEST_F(PackedPrograms, RepairWritesTheRepairedUnpackedProgram) {
  fixtures::PascalOptions noDelay;
  noDelay.delayCalled = false;
  struct Case {
    const char* name;
    fixtures::PascalOptions options;
    std::vector<std::string> args;
    std::string keys;
    bool question;
  };
  const Case cases[] = {
      {"Delay-routine repair", {}, {"/Q", "GAME.EXE"}, "yn", true},
      {"divisor repair", noDelay, {"/Q", "GAME.EXE"}, "yn", true},
      {"BRUTE", {}, {"/Q", "/BRUTE", "GAME.EXE"}, "n", false},
  };
  for (const Style& s : kStyles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.mark);
      const Bytes packed = Packed(fixtures::BuildPascalProgram(c.options).exe, s.style);
      std::filesystem::remove_all(dir_.path() + "plain");
      std::filesystem::remove_all(dir_.path() + "packed");
      Put("plain/GAME.EXE", UnpackedFile(packed));
      Put("packed/GAME.EXE", packed);
      const auto plain = Run("plain", c.args, c.keys);
      const auto r = Run("packed", c.args, c.keys);
      EXPECT_EQ(r.exitCode, 0);
      const Bytes expected = fixtures::ReadFile(dir_.path() + "plain/GAME.EX$");
      const Bytes copy = fixtures::ReadFile(dir_.path() + "packed/GAME.EX$");
      ASSERT_FALSE(expected.empty()) << plain.output;
      EXPECT_EQ(copy, expected) << r.output;
      EXPECT_NE(copy, UnpackedFile(packed));
      EXPECT_EQ(fixtures::ReadFile(dir_.path() + "packed/GAME.EXE"), packed);
      EXPECT_EQ(plain.output.find(kCopyLine), std::string::npos);
      const size_t line = r.output.find(kCopyLine);
      ASSERT_NE(line, std::string::npos) << r.output;
      EXPECT_EQ(r.output.find(kCopyLine, line + 1), std::string::npos);
      if (c.question) {
        EXPECT_EQ(r.output.find(" now patch program: "), line + sizeof kCopyLine - 1) << r.output;
      }
    }
  }
  const Bytes packed = Packed(fixtures::BuildPascalProgram({}).exe, fixtures::PackStyle::Lzexe091);
  std::filesystem::remove_all(dir_.path() + "packed");
  Put("packed/GAME.EXE", packed);
  const auto r = Run("packed", {"/Q", "GAME.EXE"}, "yy");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const Bytes copy = fixtures::ReadFile(dir_.path() + "packed/GAME.EX$");
  EXPECT_EQ(fixtures::ReadFile(dir_.path() + "packed/GAME.EXE"), copy);
  EXPECT_GT(copy.size(), packed.size());
  // The replaced program is a plain one now, already repaired.
  const auto again = Run("packed", {"/Q", "/X", "GAME.EXE"});
  EXPECT_EQ(again.output.find("LZEXE"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("CRT-Patch 32-bit Delay"), std::string::npos) << again.output;
}

// The monitor shows a packed file as it is; I switches to its unpacked
// program, where patches are refused, and back. A plain file has no such
// key in the menu and says so.
TEST_F(PackedPrograms, MonitorSwitchesToTheUnpackedProgramReadOnly) {
  fixtures::DosExe exe;
  exe.image = Bytes(0x100, 0x90);
  exe.image[0] = 0xFB;  // STI at the entry
  const Bytes packed = Packed(exe, fixtures::PackStyle::Lzexe091);
  const Bytes unpacked = UnpackedFile(packed);
  Put("m/GAME.EXE", packed);
  Put("m/PLAIN.EXE", unpacked);
  const std::string menu = "G)oto O)rig S)earch P)atch E)xe- eX)tend Header U)nass D)ump L)oad Q)uit Esc";
  const auto r = Run("m", {"/Q", "/X", "/MON", "GAME.EXE"}, "IP0:1\nyIQ");
  EXPECT_EQ(r.exitCode, 0);
  const std::string out = r.output;
  const size_t menuAt = out.find(menu + " I)n\n");
  const size_t shown = out.find("unpacked program, read-only; I shows the file again\n");
  char entry[32];
  std::snprintf(entry, sizeof entry, "%08X #0000:0000 FB ", unsigned{unpacked[8]} * 16u);
  const size_t page = out.find(entry, shown);
  const size_t refused = out.find("unpacked program is read-only, no Patch\n", page);
  const size_t back = out.find("the file as it is\n", refused);
  EXPECT_NE(menuAt, std::string::npos) << out;
  EXPECT_LT(menuAt, shown) << out;
  EXPECT_NE(page, std::string::npos) << out;
  EXPECT_NE(refused, std::string::npos) << out;
  EXPECT_NE(back, std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "m/GAME.EX$"));
  const auto plain = Run("m", {"/Q", "/X", "/MON", "PLAIN.EXE"}, "IQ");
  EXPECT_NE(plain.output.find(menu + "\n"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("oh dear, File is not packed with LZEXE or PKLITE\n"), std::string::npos)
      << plain.output;
}

}  // namespace
