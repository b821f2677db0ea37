// NE programs through the real binary: the report lines of Borland Pascal 7
// DPMI and Windows programs and of other NE programs, the /DPMI selection,
// the Delay-routine repair of a DPMI program with piped answers, and what
// the NE programs of the shared corpus show.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/exe_builder.h"
#include "fixtures/ne_builder.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bp7NeOptions;
using fixtures::Bytes;

// Tests that build NE programs, run the binary on them in a temporary folder and compare both its
// output and the files it leaves behind. NeReport supplies the folder, and its Run pipes the
// answers to the program's questions as single keys. The repair tests take the original bytes,
// apply the expected changes at the addresses the builder gives in NeLayout, and compare complete
// files, so a stray change fails too. The NeCorpus tests do the like with real programs and are
// skipped where the corpus is not there.
constexpr char kFindings[] =
    " Original DPMI-CRT, Programm uses Delay-Function, Divisor at 0054:    55\n"
    " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n";
// This question comes once the copy is stored, so it takes the second key: "yy" patches and
// replaces the .exe, "yn" patches and leaves it alone.
constexpr char kReplace[] = "Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)\n";

// A new fixture object is made for each test, so no test sees the files of another.
class NeReport : public testing::Test {
 protected:
  // The folder is the working directory, so tests can name files without a path. With no keys
  // given the program gets an empty input.
  fixtures::RunResult Run(std::vector<std::string> args, const std::string& keys = "") {
    args.insert(args.begin(), "/Q");
    return fixtures::RunProgram(VELTRON_BINARY, args, keys, dir_.path());
  }
  // No time is passed, so the date that Line expects rests on the one TempDir gives a file by
  // default.
  void Put(const std::string& name, const Bytes& bytes) { dir_.Write(name, bytes); }
  Bytes Read(const std::string& name) { return fixtures::ReadFile(dir_.path() + name); }
  fixtures::TempDir dir_;
};

// The report line's tail from the date on.
std::string Line(const std::string& tail) { return " 01.01.00 12:00:00 NE" + tail + "\n"; }

TEST_F(NeReport, ReportLinesOfNePrograms) {
  Put("DPMI.EXE", fixtures::Bp7NeProgram({}));
  Bp7NeOptions noCrt;
  noCrt.withCrt = false;
  Put("NOCRT.EXE", fixtures::Bp7NeProgram(noCrt));
  Bp7NeOptions other;
  // In an NE header target 2 stands for Windows and 1 for OS/2, which is what the expected lines
  // for OTHER.EXE and OS2.EXE name.
  other.targetOs = 2;
  other.borlandRuntime = false;
  Put("OTHER.EXE", fixtures::Bp7NeProgram(other));
  fixtures::NeProgram os2;
  os2.targetOs = 1;
  os2.segments.resize(1);
  os2.segments[0].data = {0x9A, 0xFF, 0xFF, 0x00, 0x00};
  Put("OS2.EXE", fixtures::Build(os2));
  const auto r = Run({"/X", "*.*"});
  EXPECT_EQ(r.exitCode, 0);
  // Line ends with a newline directly after "Bor", so this cannot match NOCRT.EXE, whose line goes
  // on with "BP 7.0". A program with a CRT unit gets the findings, one without gets the compiler.
  EXPECT_NE(r.output.find(Line(" DPMI 16STUB  Bor") + kFindings + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(Line(" DPMI 16STUB  Bor BP 7.0")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(Line(" Win no TP/BP")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(Line(" OS/2")), std::string::npos) << r.output;

  // /DPMI leaves out the NE programs of other targets.
  const auto dpmi = Run({"/X", "/DPMI", "*.*"});
  EXPECT_NE(dpmi.output.find("DPMI.EXE"), std::string::npos);
  EXPECT_NE(dpmi.output.find("NOCRT.EXE"), std::string::npos);
  EXPECT_EQ(dpmi.output.find("OTHER.EXE"), std::string::npos) << dpmi.output;
  EXPECT_EQ(dpmi.output.find("OS2.EXE"), std::string::npos) << dpmi.output;
}

TEST_F(NeReport, DelayRoutineRepairOfADpmiProgram) {
  fixtures::NeLayout layout;
  // The builder fills layout with the file positions of segments and relocation tables, so the
  // expectations below need no fixed addresses.
  const Bytes original = fixtures::Bp7NeProgram({}, &layout);
  Put("GAME.EXE", original);
  // The first y accepts the patch, the second the replacement of the .exe.
  const auto r = Run({"GAME"}, "yy");
  EXPECT_EQ(r.exitCode, 0);
  // Built as one string, so the messages must follow each other in this order with nothing in
  // between.
  const std::string expected = std::string(kFindings) +
                               " Because Delay function is used, it is adviced\n"
                               " to patch the Delay routine, so that Delay works still correct\n"
                               " In protected mode this patch holds only to about twice the old limit"
                               " (532 MHz, K6-2: 1050 MHz)\n"
                               " now patch program:  Patch Delay ok? (q/y/n) or o)ther divisor:\n\n"
                               "ok, patched File was stored as: " +
                               dir_.path() + "GAME.EX$\n" + kReplace + "ok, old .exe was stored as: " + dir_.path() +
                               "GAME.EXE.orig\n00000400  NE-EXE with Extended Header\n";
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;

  // The new exit routine's far jump at unit offset 0, the compare routine
  // behind it, the slower delay loop, and the exit call's relocation record
  // (the first record of the CRT segment) now naming the jump's pointer.
  const uint32_t crt = layout.segmentStart[2];
  // Starts from the untouched bytes and changes three places; the comparison of the whole files
  // then proves that nothing else was altered.
  Bytes repaired = original;
  fixtures::Place(repaired, crt, {0xEA, 0xFF, 0xFF, 0x00, 0x00, 0x26, 0x3A, 0x1D, 0x9C, 0xFA, 0xFA, 0x9D, 0xC3});
  fixtures::Place(repaired, crt + fixtures::kNeCrtDelayLoop,
                  {0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72, 0x05, 0xE8, 0x13, 0xFD, 0x74, 0xF3, 0xC3});
  // A segment's relocation table starts with a word holding the count, and a record has two bytes,
  // type and flags, before its offset word: hence + 2 + 2. The new offset is 1 because the jump's
  // opcode takes unit offset 0 and its pointer follows.
  fixtures::Place(repaired, layout.relocStart[2] + 2 + 2, {0x01, 0x00});
  // After the second y the copy stays and the .exe has the same bytes.
  EXPECT_EQ(Read("GAME.EX$"), repaired);
  EXPECT_EQ(Read("GAME.EXE"), repaired);

  // The repaired file is now recognised by its patch, and the limits are doubled: 2 * 266 = 532
  // and 2 * 525 = 1050.
  const auto again = Run({"/X", "GAME"});
  EXPECT_NE(again.output.find(" NE DPMI 16STUB  Bor Zep-CRT-Patch V1.2\n"
                              " Overflow on Pentium II/III/Athlon will occur with 532 MHz, K6-2: 1050 MHz\n"),
            std::string::npos)
      << again.output;
  // In protected mode the earlier repair is all there is: nothing to renew.
  const auto offered = Run({"GAME"});
  EXPECT_EQ(offered.output.find("now patch program"), std::string::npos) << offered.output;
}

TEST_F(NeReport, RepairWithoutTheExitRelocationBreaks) {
  Bp7NeOptions o;
  // The Delay repair has to redirect the exit call through its relocation record; without that
  // record it cannot be done.
  o.exitRelocation = false;
  Put("GAME.EXE", fixtures::Bp7NeProgram(o));
  // One key is enough, because the run breaks off before the question about overwriting. The exit
  // code is 0 all the same.
  const auto r = Run({"GAME"}, "y");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find(" or o)ther divisor:\nsorry can't find the needed relocation entry in CRT-Unit => Break\n"),
            std::string::npos)
      << r.output;
  // The break leaves no half-made copy behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "GAME.EX$"));
}

TEST_F(NeReport, DivisorRepairOfAWindowsProgramThatDoesNotCallDelay) {
  Bp7NeOptions o;
  o.targetOs = 2;
  // Without a call to Delay the program offers the larger divisor instead of a new delay routine.
  o.delayCalled = false;
  o.movableReferences = true;
  fixtures::NeLayout layout;
  const Bytes original = fixtures::Bp7NeProgram(o, &layout);
  Put("WGAME.EXE", original);
  // y writes the copy, n keeps the .exe, which the last two checks confirm.
  const auto r = Run({"WGAME"}, "yn");
  EXPECT_NE(r.output.find(Line(" Win Bor") +
                          " Original DPMI-CRT, No Call to Delay function detected, Divisor at 0054:    55\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" now patch program:  Divisor:55 =>65535 ok?"), std::string::npos) << r.output;
  Bytes repaired = original;
  // The divisor is a 16-bit word 23 bytes into the calibration code: 55 is stored as 37h 00h, and
  // 65535 as FFh FFh.
  fixtures::Place(repaired, layout.segmentStart[2] + fixtures::kNeCrtCalibration + 23, {0xFF, 0xFF});
  EXPECT_EQ(Read("WGAME.EX$"), repaired);
  EXPECT_EQ(Read("WGAME.EXE"), original);
}

// What the NE programs of the corpus show.
TEST(NeCorpus, ReportLines) {
  const std::string dir = std::string(VELTRON_CORPUS_DIR) + "/ne";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
  // The tails leave out name and date, so the result does not depend on the files' times. The
  // newline at the end matters: " NE Win\n" would not match a line that goes on to name a
  // compiler.
  const std::pair<const char*, const char*> expectations[] = {
      {"bp7-dpmi/LIC14.EXE",
       " NE DPMI 16STUB  Bor\n"
       " Original DPMI-CRT, No Call to Delay function detected, Divisor at 0054:    55\n"
       " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n\n"},
      {"bp7-windows/pjam6.exe", " NE Win Bor BP 7.0\n"},
      {"other/SMP7.EXE", " NE OS/2\n"},
      {"other/DLL16BIT.DLL", " NE OS/2\n"},
      {"other/lh2_222_sfx.exe", " NE OS/2\n"},
      {"other/vgasys.fon", " NE Win\n"},
      {"other/anim8.exe", " NE Tlink V5.0\n"},
  };
  for (const auto& [file, tail] : expectations) {
    // No keys are piped and /X asks for the report only, so the corpus files are just read.
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", dir + "/" + file});
    EXPECT_EQ(r.exitCode, 0) << file;
    EXPECT_NE(r.output.find(tail), std::string::npos) << file << "\n" << r.output;
  }
}

// The DPMI program of the corpus does not call Delay: the divisor repair,
// on a copy in a temporary folder, changes the divisor's two bytes only.
TEST(NeCorpus, DivisorRepairOfTheDpmiProgram) {
  const std::string file = std::string(VELTRON_CORPUS_DIR) + "/ne/bp7-dpmi/LIC14.EXE";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus file " << file;
  fixtures::TempDir dir;
  const Bytes original = fixtures::ReadFile(file);
  dir.Write("LIC14.EXE", original);
  // y stores the patched copy, n declines to overwrite the file in the temporary folder.
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "LIC14"}, "yn", dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find(" now patch program:  Divisor:55 =>65535 ok?"), std::string::npos) << r.output;
  const Bytes copy = fixtures::ReadFile(dir.path() + "LIC14.EX$");
  // The loop below uses one index for both files, so their sizes must agree first.
  ASSERT_EQ(copy.size(), original.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] != original[i]) changed.push_back(i);
  }
  // Both bytes of the divisor show up as changed, since neither 37h nor 00h equals FFh. The checks
  // below index the two entries, hence ASSERT.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1], changed[0] + 1);
  // The low byte comes first in the file, so the lower of the two addresses holds the 55.
  EXPECT_EQ(original[changed[0]], 55);
  EXPECT_EQ(copy[changed[0]], 0xFF);
  EXPECT_EQ(copy[changed[1]], 0xFF);
}

}  // namespace
