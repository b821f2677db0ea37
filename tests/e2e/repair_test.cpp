// The repair dialogue and the patched copy, through the real binary with
// piped answers: the dialogue texts, the copy's bytes, the replacement of
// the target and the report on the repaired program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/run_binary.h"

namespace {

using fixtures::Bytes;

constexpr char kDelayAdvice[] =
    " Because Delay function is used, it is adviced\n"
    " to patch the Delay routine, so that Delay works still correct\n";
constexpr char kDivisorAdvice[] =
    " Because Delay function seems not to be used, it is advised\n"
    " to patch the divisor to 65535 (works on PIII up to 300 GHz)!\n";
constexpr char kDelayFindings[] =
    " Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n"
    " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n";
constexpr char kQuestion[] = " ok? (q/y/n) or o)ther divisor:\n";
constexpr char kReplace[] = "Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)\n";

// File offsets of the pieces of a built Pascal program.
struct Offsets {
  size_t headerBytes, crtBase, calibration, divisor, delay, delayLoop, exitReloc, system;
};

Offsets OffsetsOf(const fixtures::PascalProgram& program) {
  const Bytes file = Build(program.exe);
  Offsets o{};
  o.headerBytes = static_cast<size_t>(file[8] | (file[9] << 8)) * 16;
  o.crtBase = o.headerBytes + program.layout.crtImageOffset;
  o.calibration = o.crtBase + fixtures::kUnitCalibration;
  o.divisor = o.calibration + 23;
  o.delay = o.crtBase + program.layout.delayAt;
  o.delayLoop = o.crtBase + program.layout.delayLoopAt;
  o.system = o.headerBytes + program.layout.systemImageOffset;
  for (size_t i = 0; i < program.exe.relocs.size(); ++i) {
    if (program.exe.relocs[i].segment == program.layout.crtSegment && program.exe.relocs[i].offset == 9) {
      o.exitReloc = program.exe.relocStart + 4 * i;
    }
  }
  return o;
}

Bytes Slice(const Bytes& bytes, size_t at, size_t n) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The file with every byte the same but those of the patches.
Bytes Patched(Bytes file, const std::vector<std::pair<size_t, Bytes>>& patches) {
  for (const auto& [at, bytes] : patches) fixtures::Place(file, at, bytes);
  return file;
}

uint8_t Lo(size_t value) { return static_cast<uint8_t>(value); }
uint8_t Hi(size_t value) { return static_cast<uint8_t>(value >> 8); }

// The file after the Delay-routine repair that holds at any speed:
// - the relocation entry fixes up the far jump's segment word (unit offset 3);
// - the exit routine jumps far to the System unit's exit code, and at unit
//   offset 5 sets SI to 1 and jumps to the delay loop, which the
//   calibration now calls there;
// - behind its call the calibration complements the count of one tick and
//   keeps it whole: the low word in the delay count, the high word in the
//   operand of Delay's MOV DX;
// - Delay runs the loop with SI = 55 on that count once per millisecond;
// - the loop subtracts SI instead of 1.
Bytes DelayRoutineRepaired(const Bytes& original, const Offsets& o, uint16_t sys, uint16_t exitCode) {
  const size_t delayCount = original[o.delay + 18] | (original[o.delay + 19] << 8);  // Delay's MOV AX,[..]
  const size_t loop = o.delayLoop - o.crtBase, delay = o.delay - o.crtBase, calibration = o.calibration - o.crtBase;
  const size_t toLoop = (loop - 0x0B) & 0xFFFF, toEntry = (0x05 - (calibration + 18)) & 0xFFFF;
  const size_t highWord = delay + 21, delayCall = (loop - (delay + 26)) & 0xFFFF;
  return Patched(original, {
      {o.exitReloc, {0x03, 0x00}},
      {o.crtBase, {0xEA, Lo(exitCode), Hi(exitCode), Lo(sys), Hi(sys),  // JMP FAR System:exit code
                   0xBE, 0x01, 0x00,                                    // MOV SI,1
                   0xE9, Lo(toLoop), Hi(toLoop), 0x90, 0x90}},          // JMP the loop; NOP; NOP
      {o.calibration + 16, {Lo(toEntry), Hi(toEntry),                  // CALL unit offset 5
                            0xF7, 0xD0, 0xF7, 0xD2,                    // NOT AX; NOT DX
                            0xA3, Lo(delayCount), Hi(delayCount),      // MOV [delay count],AX
                            0x2E, 0x89, 0x16, Lo(highWord), Hi(highWord)}},  // MOV CS:[high word],DX
      {o.delay, {0x58, 0x5A, 0x59, 0x52, 0x50,          // the return address stays, ms to CX
                 0xE3, 0x16,                            // JCXZ RETF
                 0x8B, 0xFC, 0x16, 0x07, 0x8A, 0xD8,    // ES:DI, BL: the return address's low byte
                 0x56, 0xBE, 0x37, 0x00,                // PUSH SI; MOV SI,55
                 0xA1, Lo(delayCount), Hi(delayCount),  // MOV AX,[delay count]
                 0xBA, 0x00, 0x00,                      // MOV DX,high word
                 0xE8, Lo(delayCall), Hi(delayCall),    // CALL the loop
                 0xE2, 0xF5, 0x5E, 0xCB}},              // LOOP; POP SI; RETF
      {o.delayLoop, {0x2B, 0xC6, 0x83, 0xDA, 0x00, 0x72, 0x05, 0x26, 0x3A, 0x1D, 0x74, 0xF4, 0xC3, 0x90}},
  });
}

class Repair : public testing::Test {
 protected:
  fixtures::RunResult Run(std::vector<std::string> args, const std::string& keys) {
    args.insert(args.begin(), "/Q");
    return fixtures::RunProgram(VELTRON_BINARY, args, keys, dir_.path());
  }
  std::string Put(const std::string& name, const Bytes& bytes) { return dir_.Write(name, bytes); }
  Bytes Read(const std::string& name) { return fixtures::ReadFile(dir_.path() + name); }
  bool Exists(const std::string& name) {
    struct stat st{};
    return stat((dir_.path() + name).c_str(), &st) == 0;
  }
  // The report line head of GAME.EXE built from the program.
  std::string Head(const std::string& name, const Bytes& file) {
    (void)file;
    return "\nPath: " + dir_.path() + "\n" + name;
  }
  fixtures::TempDir dir_;
};

TEST_F(Repair, DelayRoutineRepairReplacesTheTarget) {
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram({});
  const Bytes original = Build(program.exe);
  const Offsets o = OffsetsOf(program);
  Put("GAME.EXE", original);
  const auto r = Run({"GAME"}, "yy");
  EXPECT_EQ(r.exitCode, 0);
  const std::string expected = std::string(kDelayFindings) + kDelayAdvice + " now patch program:  Patch Delay" +
                               kQuestion + "\n" +
                               "ok, patched File was stored as: " + dir_.path() + "GAME.EX$\n" + kReplace +
                               "ok, old .exe was stored as: " + dir_.path() + "GAME.EXE.orig\n\n";
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;

  const Bytes repaired = DelayRoutineRepaired(original, o, program.layout.systemSegment, 0x0113);
  EXPECT_EQ(Read("GAME.EX$"), repaired);
  EXPECT_EQ(Read("GAME.EXE"), repaired);  // replaced in place
  EXPECT_EQ(Read("GAME.EXE.orig"), original);  // and kept
  EXPECT_FALSE(Exists("GAME.exe") && !Exists("GAME.EXE"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GAME.EX$", "GAME.EXE", "GAME.EXE.orig"}));

  // Reported again, the repaired program is recognised as such, and no
  // repair is offered any more.
  const auto again = Run({"GAME"}, "");
  EXPECT_NE(again.output.find(" MZ BP 7.0 CRT-Patch 32-bit Delay\n No overflow at any processor speed\n"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(again.output.find("now patch program"), std::string::npos) << again.output;
}

TEST_F(Repair, DivisorRepairKeepsTheTargetWhenAskedNotToReplace) {
  fixtures::PascalOptions options;
  options.delayCalled = false;
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram(options);
  const Bytes original = Build(program.exe);
  const Offsets o = OffsetsOf(program);
  Put("GAME.EXE", original);
  const auto r = Run({"GAME"}, "yn");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find(std::string(kDivisorAdvice) + " now patch program:  Divisor:55 =>65535" + kQuestion),
            std::string::npos)
      << r.output;
  EXPECT_EQ(Read("GAME.EXE"), original);
  EXPECT_EQ(Read("GAME.EX$"), Patched(original, {{o.divisor, {0xFF, 0xFF}}}));

  const auto again = Run({"/X", "GAME.EX$"}, "");
  EXPECT_NE(again.output.find(" Original CRT, No Call to Delay function detected, Divisor at 0054: 65535\n"
                              " This program is already patched\n"
                              " Overflow on Pentium II/III/Athlon will occur with 316951 MHz, K6-2: 625561 MHz\n"),
            std::string::npos)
      << again.output;
}

TEST_F(Repair, OtherDivisors) {
  fixtures::PascalOptions options;
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram(options);
  const Bytes original = Build(program.exe);
  const Offsets o = OffsetsOf(program);
  Put("GAME.EXE", original);
  // Not a number, then out of range: a clear answer, nothing changes; then
  // 65535 drops the Delay-routine repair.
  const auto r = Run({"GAME"}, "Oabc\nO54\nO65535\nyn");
  EXPECT_NE(r.output.find(" Divisor (55..65535) :\n not a divisor from 55 to 65535, nothing changed\n"
                          " now patch program:  Patch Delay ok?"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" now patch program:  Divisor:55 =>65535 ok?"), std::string::npos) << r.output;
  EXPECT_EQ(Read("GAME.EX$"), Patched(original, {{o.divisor, {0xFF, 0xFF}}}));
  EXPECT_EQ(Read("GAME.EXE"), original);

  // A program already repaired to 65535 and not calling Delay: the restore
  // line, and O with 55 writes the stock divisor back.
  fixtures::PascalOptions repairedOptions;
  repairedOptions.delayCalled = false;
  repairedOptions.divisor = 65535;
  const fixtures::PascalProgram repaired = fixtures::BuildPascalProgram(repairedOptions);
  Put("OLD.EXE", Build(repaired.exe));
  const auto restore = Run({"OLD"}, "O55\nyn");
  EXPECT_NE(restore.output.find(std::string(kDivisorAdvice) +
                                " patch is only needed, if you want other divisors (i.e. restore original => 55)\n"),
            std::string::npos)
      << restore.output;
  EXPECT_EQ(Read("OLD.EX$"), Patched(Build(repaired.exe), {{OffsetsOf(repaired).divisor, {0x37, 0x00}}}));
  // Y with the divisor it already has: nothing to patch.
  const auto same = Run({"OLD"}, "O65535\ny");
  EXPECT_NE(same.output.find("nothing to patch\n"), std::string::npos) << same.output;
}

TEST_F(Repair, RefusedAndImpossibleRepairsWriteNothing) {
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram({});
  const Bytes original = Build(program.exe);
  Put("GAME.EXE", original);

  // N, and Esc: the target is untouched and no copy is written.
  for (const char* keys : {"n", "\x1b", "q", "e"}) {
    const auto r = Run({"GAME"}, keys);
    EXPECT_EQ(r.exitCode, 0) << keys;
    EXPECT_FALSE(Exists("GAME.EX$")) << keys;
    EXPECT_EQ(Read("GAME.EXE"), original);
  }

  // An existing copy: from a pipe the Y to the repair overwrites it (the
  // question takes no key; on a terminal it asks, see the terminal tests).
  Put("GAME.EX$", {1, 2, 3});
  const auto stale = Run({"GAME"}, "yn");
  EXPECT_NE(stale.output.find(dir_.path() + "GAME.EX$ for patched .exe already exist, Overwrite (y/n)?\n"
                                            "ok, patched File was stored as: "),
            std::string::npos)
      << stale.output;
  EXPECT_NE(Read("GAME.EX$"), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read("GAME.EXE"), original);
  std::filesystem::remove(dir_.path() + "GAME.EX$");
  // A read-only one is never replaced, as cp would not.
  Put("GAME.EX$", {1, 2, 3});
  std::filesystem::permissions(dir_.path() + "GAME.EX$", std::filesystem::perms::owner_read);
  const auto readOnly = Run({"GAME"}, "yy");
  EXPECT_NE(readOnly.output.find(kQuestion + std::string("Sorry, can't Write \n")), std::string::npos) << readOnly.output;
  EXPECT_EQ(readOnly.errors, "veltron: can't write " + dir_.path() + "GAME.EX$: it exists and is read-only; nothing was written\n");
  EXPECT_EQ(readOnly.exitCode, 5);
  EXPECT_EQ(Read("GAME.EX$"), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read("GAME.EXE"), original);
  std::filesystem::permissions(dir_.path() + "GAME.EX$", std::filesystem::perms::owner_all);
  std::filesystem::remove(dir_.path() + "GAME.EX$");

  // A copy that cannot be created (a folder has its name).
  std::filesystem::create_directory(dir_.path() + "GAME.EX$");
  const auto blocked = Run({"GAME"}, "yy");
  EXPECT_NE(blocked.output.find("Overwrite (y/n)?Sorry, can't Write \n"), std::string::npos) << blocked.output;
  EXPECT_EQ(Read("GAME.EXE"), original);
  std::filesystem::remove(dir_.path() + "GAME.EX$");

  // Without the relocation entry of the exit routine's far call.
  fixtures::PascalOptions noReloc;
  noReloc.exitRelocation = false;
  Put("NORELOC.EXE", fixtures::PascalExe(noReloc));
  const auto missing = Run({"NORELOC"}, "y");
  EXPECT_NE(missing.output.find("sorry can't find the needed relocation entry in CRT-Unit => Break\n"),
            std::string::npos)
      << missing.output;
  EXPECT_FALSE(Exists("NORELOC.EX$"));

  // A System unit without MOV AX,00FFh at 0113h.
  fixtures::PascalProgram noSystem = program;
  noSystem.exe.image[program.layout.systemImageOffset + fixtures::kSystemExitCode] = 0x90;
  Put("NOSYS.EXE", Build(noSystem.exe));
  const auto system = Run({"NOSYS"}, "y");
  EXPECT_NE(system.output.find("sorry, no original system unit, => Break\n"), std::string::npos) << system.output;
  EXPECT_FALSE(Exists("NOSYS.EX$"));

  // A calibration that does not store its quotient where Delay reads it:
  // the count's low word would have no place.
  fixtures::PascalProgram noCount = program;
  noCount.exe.image[program.layout.crtImageOffset + fixtures::kUnitCalibration + 27] = 0x90;
  Put("NOCOUNT.EXE", Build(noCount.exe));
  const auto count = Run({"NOCOUNT"}, "y");
  EXPECT_NE(count.output.find("sorry, no original delay count in CRT-Unit => Break\n"), std::string::npos)
      << count.output;
  EXPECT_FALSE(Exists("NOCOUNT.EX$"));
}

TEST_F(Repair, ReadOnlyTargetIsNeverReplaced) {
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram({});
  const Bytes original = Build(program.exe);
  const std::string path = Put("GAME.EXE", original);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const auto r = Run({"GAME"}, "yy");
  EXPECT_NE(r.output.find("ok, patched File was stored as: " + dir_.path() +
                          "GAME.EX$\n EXE is readonly, hidden or Sysfile\n please use attrib and copy .ex$ to .exe\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find(kReplace), std::string::npos);
  EXPECT_EQ(Read("GAME.EXE"), original);
}

TEST_F(Repair, ReplacementAnswersQuitAndOtherCase) {
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram({});
  const Bytes original = Build(program.exe);
  // A target spelt in lower case is replaced under its own name.
  Put("game.exe", original);
  const auto r = Run({"GAME"}, "yy");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(Read("game.exe"), original);
  EXPECT_EQ(Read("game.exe"), Read("game.EX$"));
  EXPECT_FALSE(Exists("game.EXE") && Exists("game.exe") && Read("game.EXE") != Read("game.exe"));
  // Q at the replacement question ends the run.
  Put("OTHER.EXE", original);
  const auto q = Run({"OTHER"}, "yq");
  EXPECT_EQ(q.exitCode, 0);
  EXPECT_EQ(Read("OTHER.EXE"), original);
  EXPECT_TRUE(Exists("OTHER.EX$"));
}

TEST_F(Repair, BruteModePatchesEveryCalibration) {
  fixtures::PascalOptions options;
  options.secondCalibration = true;
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram(options);
  const Bytes original = Build(program.exe);
  Put("GAME.EXE", original);
  const auto r = Run({"/BRUTE=300", "GAME"}, "n");
  EXPECT_NE(r.output.find(" MZ\n 2 occurances of possibly faulty delay init in file detected\n"
                          " all Delay divisors are patched to 300\n\nok, patched File was stored as: "),
            std::string::npos)
      << r.output;
  const Bytes copy = Read("GAME.EX$");
  ASSERT_EQ(copy.size(), original.size());
  // Exactly the two divisors changed, to 300 (2Ch 01h).
  std::vector<size_t> changed;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (copy[i] != original[i]) changed.push_back(i);
  }
  ASSERT_EQ(changed.size(), 4u) << "two divisor words";
  for (size_t k = 0; k < 4; k += 2) {
    EXPECT_EQ(Slice(original, changed[k], 2), (Bytes{0x37, 0x00}));
    EXPECT_EQ(Slice(copy, changed[k], 2), (Bytes{0x2C, 0x01}));
  }
  // Without a value the divisor is 255.
  std::filesystem::remove(dir_.path() + "GAME.EX$");
  Run({"/BRUTE", "GAME"}, "n");
  EXPECT_EQ(Slice(Read("GAME.EX$"), changed[0], 2), (Bytes{0xFF, 0x00}));

  // More calibrations than the match list records: every one is patched.
  fixtures::DosExe many;
  const Bytes calibration = {0x26, 0x8A, 0x1D, 0x26, 0x3A, 0x1D, 0x74, 0xFB, 0x26, 0x8A, 0x1D, 0xB8, 0xE4, 0xFF,
                             0x99, 0xE8, 0x00, 0x00, 0xF7, 0xD0, 0xF7, 0xD2, 0xB9, 0x37, 0x00, 0xF7, 0xF1};
  for (int k = 0; k < 25; ++k) {
    many.image.insert(many.image.end(), calibration.begin(), calibration.end());
    many.image.push_back(0x90);
  }
  const Bytes manyFile = Build(many);
  Put("MANY.EXE", manyFile);
  const auto all = Run({"/BRUTE=$1234", "MANY"}, "n");
  EXPECT_NE(all.output.find(" 25 occurances of possibly faulty delay init in file detected\n"
                            " all Delay divisors are patched to 4660\n"),
            std::string::npos)
      << all.output;
  Bytes expected = manyFile;
  for (size_t k = 0; k < 25; ++k) fixtures::PutWord(expected, 32 + k * 28 + 23, 0x1234);
  EXPECT_EQ(Read("MANY.EX$"), expected);

  // This program itself is never patched.
  fixtures::PascalOptions self;
  self.ownName = true;
  Put("SELF.EXE", fixtures::PascalExe(self));
  const auto me = Run({"/BRUTE", "SELF"}, "");
  EXPECT_NE(me.output.find(" MZ oh, it' me, don't patch me!\n"), std::string::npos) << me.output;
  EXPECT_FALSE(Exists("SELF.EX$"));
}

}  // namespace

namespace {

// A patched System unit's processor check in front of the stock start, and
// a CRT unit whose delay loop lies at 02DFh: identified, analysed and
// repaired with the exit code the exit routine names and every jump and
// call computed from where the pieces lie.
TEST_F(Repair, SystemUnitBehindAPrefix) {
  fixtures::PascalOptions options;
  options.systemPrefix = true;
  options.delayLoopAt = 0x02DF;
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram(options);
  const Bytes original = Build(program.exe);
  const Offsets o = OffsetsOf(program);
  Put("GAME.EXE", original);
  const auto r = Run({"GAME"}, "yn");
  EXPECT_EQ(r.exitCode, 0);
  const std::string expected =
      std::string(" MZ BP 7.0\n") + kDelayFindings + kDelayAdvice + " now patch program:  Patch Delay" + kQuestion;
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
  EXPECT_EQ(Read("GAME.EX$"), DelayRoutineRepaired(original, o, program.layout.systemSegment, 0x014A));
  const auto again = Run({"/X", "GAME.EX$"}, "");
  EXPECT_NE(again.output.find(" MZ BP 7.0 CRT-Patch 32-bit Delay\n"), std::string::npos) << again.output;

  // Without a Delay call the divisor repair is advised, as for the stock unit.
  options.delayCalled = false;
  const fixtures::PascalProgram nocall = fixtures::BuildPascalProgram(options);
  Put("NOCALL.EXE", Build(nocall.exe));
  const auto divisor = Run({"NOCALL"}, "yn");
  EXPECT_NE(divisor.output.find(std::string(" MZ BP 7.0\n Original CRT, No Call to Delay function detected") +
                                ", Divisor at 0054:    55\n"),
            std::string::npos)
      << divisor.output;
  EXPECT_NE(divisor.output.find(std::string(kDivisorAdvice) + " now patch program:  Divisor:55 =>65535" + kQuestion),
            std::string::npos)
      << divisor.output;
  EXPECT_EQ(Read("NOCALL.EX$"), Patched(Build(nocall.exe), {{OffsetsOf(nocall).divisor, {0xFF, 0xFF}}}));
}

// What stays as it was: a prefix that does not run into the start leaves
// the program unidentified; an exit routine whose call does not follow a
// MOV AX,00FFh reads as a changed unit; a System unit at offset 0 keeps the
// stock exit routine only.
TEST_F(Repair, PrefixesThatDoNotQualify) {
  fixtures::PascalOptions options;
  options.systemPrefix = true;
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram(options);
  const size_t sys = program.layout.systemImageOffset;
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, Bytes>> changes;  // image offsets
    const char* shown;
  };
  const std::vector<Case> cases = {
      // POPA becomes RET and the JNE goes to it: nothing reaches the start.
      {"NOREACH.EXE", {{sys + 36, {0xC3}}, {sys + 24, {0x0B}}}, " MZ no TP/BP\n"},
      // The jump over the check goes to the start: still reached.
      {"JUMPED.EXE", {{sys + 36, {0xC3}}}, " MZ BP 7.0\n Original CRT,"},
      // An undefined instruction (0F FF) inside the prefix.
      {"UNDEF.EXE", {{sys + 5, {0x0F, 0xFF}}}, " MZ no TP/BP\n"},
      // No MOV AX,00FFh in front of the exit routine's call target.
      {"NOEXIT.EXE", {{sys + 0x14A, {0x90}}}, " MZ BP 7.0\n No Original CRT,"},
  };
  for (const Case& c : cases) {
    fixtures::PascalProgram changed = program;
    for (const auto& [at, bytes] : c.changes) fixtures::Place(changed.exe.image, at, bytes);
    Put(c.name, Build(changed.exe));
    const auto r = Run({"/X", c.name}, "");
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << c.name << "\n" << r.output;
  }

  // The stock unit with its exit routine calling 0119h behind a MOV AX,00FFh
  // at 0116h: a changed unit.
  fixtures::PascalProgram stock = fixtures::BuildPascalProgram({});
  fixtures::Place(stock.exe.image, stock.layout.crtImageOffset + 7, {0x19, 0x01});
  fixtures::Place(stock.exe.image, stock.layout.systemImageOffset + 0x116, {0xB8, 0xFF, 0x00});
  Put("STOCK.EXE", Build(stock.exe));
  const auto r = Run({"/X", "STOCK"}, "");
  EXPECT_NE(r.output.find(" MZ BP 7.0\n No Original CRT,"), std::string::npos) << r.output;
}

}  // namespace
