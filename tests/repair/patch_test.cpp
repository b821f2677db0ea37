// The repair as a plan, the copy writer that applies it, and the dialogue
// that writes the copy and asks about the replacement.
#include "repair/plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_session.h"
#include "driver/report.h"
#include "fixtures/examples.h"
#include "fixtures/ne_builder.h"
#include "opened_target.h"
#include "repair/analyse.h"
#include "repair/copy.h"
#include "repair/crt.h"
#include "repair/signatures.h"
#include "console/diagnostic.h"
#include "support/files.h"

namespace veltron {
namespace {

using fixtures::Bytes;

Bytes Applied(Bytes file, const RepairPlan& plan) {
  ApplyPatches(plan, 0, file.data(), file.size());
  return file;
}

// --- the plan ---------------------------------------------------------------

TEST(Plan, PatchesLandWhereverTheBlocksAreCutAndTheLaterOneWins) {
  RepairPlan plan = PlanBytes(0x200, {0xAA, 0xBB});
  EXPECT_EQ(plan.monitorAddress, 0x200);
  EXPECT_TRUE(plan.Writable());
  plan.patches.push_back({0x30, {0x01}});
  plan.patches.push_back({0x202, {0xCC}});              // adjacent to the first
  plan.patches.push_back({0x1FF, {0x11, 0x22, 0x33}});  // over the first: it wins where they overlap
  plan.patches.push_back({-1, {0x77}});                 // nowhere in the file
  plan.patches.push_back({999, {0xEE, 0xEE, 0xEE}});    // one byte before the end: the rest is dropped
  Bytes original(1000);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7);
  Bytes expected = original;
  expected[0x30] = 0x01;
  expected[0x1FF] = 0x11;
  expected[0x200] = 0x22;
  expected[0x201] = 0x33;
  expected[0x202] = 0xCC;
  expected[999] = 0xEE;
  EXPECT_EQ(Applied(original, plan), expected);
  // Block by block, as the copy writer goes, whatever the size of the blocks.
  for (const size_t block : {1, 2, 3, 7, 0x201, 4096}) {
    Bytes copy = original;
    for (size_t at = 0; at < copy.size(); at += block) {
      ApplyPatches(plan, static_cast<int64_t>(at), copy.data() + at, std::min(block, copy.size() - at));
    }
    EXPECT_EQ(copy, expected) << block;
  }
}

class RepairPlans : public OpenedProgram {
 protected:
  // The report's analysis of the file; the unit it found.
  const CrtLocation& Analyse(const Bytes& file) {
    EXPECT_EQ(Open(file), 0);
    found_ = AnalyseProgram(analysis(), false);
    EXPECT_TRUE(found_.crtAnalysed);
    return found_.crt;
  }
  // The plan of the repair the unit is advised.
  RepairPlan AdvisedPlan() {
    const RepairAdvice advice = AdviceFor(found_.crt);
    return PlanCrtRepair(exam(), found_.crt, AdvisesDelayRepair(advice), advice.divisor);
  }
  ProgramFindings found_;
};

// Every advised repair, applied to the program and analysed again, leaves
// the unit that the advice promised, and then the advice changes nothing.
TEST_F(RepairPlans, TheAdvisedRepairMakesTheUnitItPromises) {
  fixtures::PascalOptions notCalled;
  notCalled.delayCalled = false;
  fixtures::PascalOptions earlierRepair;
  earlierRepair.repairedExitRoutine = true;
  fixtures::Bp7NeOptions neNotCalled;
  neNotCalled.delayCalled = false;
  const struct {
    const char* what;
    Bytes file;
    AdvisedRepair advised;
    CrtKind after;
    const char* verdict;  // the report's text of the repaired unit
  } cases[] = {
      {"Delay called", fixtures::PascalExe(), AdvisedRepair::kDelayRoutine, CrtKind::kRepairedWholeCount,
       " CRT-Patch 32-bit Delay\n No overflow at any processor speed"},
      {"Delay not called", fixtures::PascalExe(notCalled), AdvisedRepair::kDivisor65535, CrtKind::kOriginal,
       "\n Original CRT, No Call to Delay function detected, Divisor at 0054: 65535\n"
       " This program is already patched\n"
       " Overflow on Pentium II/III/Athlon will occur with 316951 MHz, K6-2: 625561 MHz\n"},
      {"the earlier Delay repair", fixtures::PascalExe(earlierRepair), AdvisedRepair::kRenewDelayRoutine,
       CrtKind::kRepairedWholeCount, " CRT-Patch 32-bit Delay\n No overflow at any processor speed"},
      {"NE, Delay called", fixtures::Bp7NeProgram({}), AdvisedRepair::kDelayRoutine, CrtKind::kRepaired,
       " Zep-CRT-Patch V1.2\n Overflow on Pentium II/III/Athlon will occur with 532 MHz, K6-2: 1050 MHz"},
      {"NE, Delay not called", fixtures::Bp7NeProgram(neNotCalled), AdvisedRepair::kDivisor65535,
       CrtKind::kOriginal,
       "\n Original DPMI-CRT, No Call to Delay function detected, Divisor at 0054: 65535\n"
       " This program is already patched\n"
       " Overflow on Pentium II/III/Athlon will occur with 316951 MHz, K6-2: 625561 MHz\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CrtLocation crt = Analyse(c.file);
    ASSERT_EQ(AdviceFor(crt).repair, c.advised);
    const RepairPlan plan = AdvisedPlan();
    ASSERT_TRUE(plan.Writable()) << (plan.refusal != nullptr ? plan.refusal : "nothing to patch");
    EXPECT_EQ(plan.monitorAddress, crt.crtBase);
    if (c.advised == AdvisedRepair::kDivisor65535) {
      ASSERT_EQ(plan.patches.size(), 1u);
      EXPECT_EQ(plan.patches[0].patchAddress, crt.divisorAddress);
      EXPECT_EQ(plan.patches[0].patchBytes, (Bytes{0xFF, 0xFF}));
    }
    if (c.advised == AdvisedRepair::kDelayRoutine && !crt.ne) {
      EXPECT_EQ(exam().tables.segments.count, 0);  // the DOS Delay repair forgets the segment list
    }
    const CrtLocation& repaired = Analyse(Applied(c.file, plan));
    EXPECT_EQ(KindOfCrt(repaired), c.after);
    EXPECT_TRUE(AdviceFor(repaired).repair == AdvisedRepair::kNone || AdvisedPlan().nothingToPatch);
    EXPECT_EQ(Written([&](TextSink& out) {
                WriteCrtFindings(repaired, out);
                WriteCrtVerdict(repaired, ReportWriteOptions{}, out);
              }),
              c.verdict);
  }
}

TEST_F(RepairPlans, NothingToPatchAndTheRepairsThatCannotBeMade) {
  // The divisor as it is and no Delay repair: nothing changes.
  const CrtLocation stock = Analyse(fixtures::PascalExe());
  RepairPlan plan = PlanCrtRepair(exam(), stock, false, stock.divisor);
  EXPECT_TRUE(plan.nothingToPatch);
  EXPECT_TRUE(plan.patches.empty());
  EXPECT_FALSE(plan.Writable());
  // Another divisor alone is one word at the divisor.
  plan = PlanCrtRepair(exam(), stock, false, 255);
  ASSERT_EQ(plan.patches.size(), 1u);
  EXPECT_EQ(plan.patches[0].patchAddress, stock.divisorAddress);
  EXPECT_EQ(plan.patches[0].patchBytes, (Bytes{0xFF, 0x00}));
  // The System unit's exit code is not where the exit routine's call leads.
  const CrtLocation noExit = Analyse(EditedPascal({}, [](Bytes& f, size_t image, const fixtures::PascalLayout& l) {
    f[image + l.systemImageOffset + l.systemExitCode] = 0x90;
  }));
  plan = PlanCrtRepair(exam(), noExit, true, noExit.divisor);
  ASSERT_NE(plan.refusal, nullptr);
  EXPECT_STREQ(plan.refusal, "sorry, no original system unit, => Break");
  EXPECT_FALSE(plan.Writable());
  // An NE unit whose exit routine has no relocation record.
  fixtures::Bp7NeOptions noRecord;
  noRecord.exitRelocation = false;
  const CrtLocation ne = Analyse(fixtures::Bp7NeProgram(noRecord));
  plan = PlanCrtRepair(exam(), ne, true, ne.divisor);
  ASSERT_NE(plan.refusal, nullptr);
  EXPECT_STREQ(plan.refusal, "sorry can't find the needed relocation entry in CRT-Unit => Break");
}

// A plain program with calibrations at the image offsets given.
Bytes WithCalibrations(const std::vector<size_t>& offsets) {
  fixtures::DosExe exe = fixtures::PlainProgram();
  Bytes calibration(std::begin(kCalibration), std::end(kCalibration));
  fixtures::PutWord(calibration, kDivisorAt, kStockDivisor);
  fixtures::PutWord(calibration, kCallDisplacementAt, 0x0100);
  for (const size_t at : offsets) fixtures::Place(exe.image, at, calibration);
  return Build(exe);
}

TEST_F(RepairPlans, BruteForceSetsEveryDivisorBeyondTheMatchListToo) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < 25; ++i) offsets.push_back(0x40 + 40 * i);
  const Bytes file = WithCalibrations(offsets);
  ASSERT_EQ(Open(file), 0);
  const BruteFindings found = FindBruteCalibrations(analysis());
  EXPECT_EQ(found.count, 25);
  ASSERT_EQ(found.calibrations.size(), 25u);
  const RepairPlan plan = PlanBruteRepair(found, 0x1234);
  ASSERT_EQ(plan.patches.size(), 25u);
  const int32_t image = program().target.headerBytes;
  EXPECT_EQ(plan.monitorAddress, image + 0x40);
  Bytes expected = file;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const auto at = image + static_cast<int32_t>(offsets[i]);
    EXPECT_EQ(found.calibrations[i], at);
    EXPECT_EQ(plan.patches[i].patchAddress, at + kDivisorAt);
    fixtures::PutWord(expected, static_cast<size_t>(at + kDivisorAt), 0x1234);
  }
  EXPECT_EQ(Applied(file, plan), expected);
  // No calibration, or this program itself: nothing to patch.
  ASSERT_EQ(Open(WithCalibrations({})), 0);
  EXPECT_TRUE(PlanBruteRepair(FindBruteCalibrations(analysis()), 255).nothingToPatch);
  fixtures::PascalOptions self;
  self.ownName = true;
  ASSERT_EQ(Open(fixtures::PascalExe(self)), 0);
  const BruteFindings selfFound = FindBruteCalibrations(analysis());
  EXPECT_TRUE(selfFound.self);
  EXPECT_TRUE(PlanBruteRepair(selfFound, 255).nothingToPatch);
}

// --- the copy writer ----------------------------------------------------------

class CopyWriter : public CopySession {};

TEST_F(CopyWriter, TheCopyIsTheProgramWithThePlanInPlace) {
  RepairPlan plan = PlanBytes(0x200, {0xAA, 0xBB});
  plan.patches.push_back({0x30, {0x01}});
  plan.patches.push_back({4999, {0xEE, 0xEE, 0xEE}});
  FileImprint imprint;
  const CopyFailure failure = StoreCopy(session_.program(), plan, CopyPath(), 0640, imprint);
  ASSERT_EQ(failure.code, 0) << failure.reason;
  const Bytes expected = Applied(original_, plan);
  EXPECT_EQ(fixtures::ReadFile(CopyPath()), expected);
  EXPECT_EQ(imprint.size, expected.size());
  struct stat st{};
  ASSERT_EQ(stat(CopyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A program its owner may not write gives a copy its owner may.
  std::filesystem::remove(CopyPath());
  ASSERT_EQ(StoreCopy(session_.program(), plan, CopyPath(), 0444, imprint).code, 0);
  ASSERT_EQ(stat(CopyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(fixtures::ReadFile(ProgramPath()), original_);
}

// The unpacked program of a packed file is an image; its copy carries what
// the packed file holds behind its load image.
TEST_F(CopyWriter, AnUnpackedProgramsCopyCarriesThePackedFilesTail) {
  Program unpacked;
  ASSERT_EQ(OpenProgram(ByteSource::OfImage(original_), ProgramPath(), unpacked), 0);
  Bytes packed(300, 0x5A);
  fixtures::Place(packed, 200, fixtures::Text("OVERLAY DATA"));
  ASSERT_EQ(OpenFileBytes(dir_.Write("PACKED.EXE", packed), unpacked.packedFile), 0);
  unpacked.packedTail = PackedFileTail{200, 12, 300};
  const RepairPlan plan = PlanBytes(0x100, {0x90});
  FileImprint imprint;
  ASSERT_EQ(StoreCopy(unpacked, plan, CopyPath(), 0644, imprint).code, 0);
  Bytes expected = Applied(original_, plan);
  fixtures::Place(expected, expected.size(), fixtures::Text("OVERLAY DATA"));
  EXPECT_EQ(fixtures::ReadFile(CopyPath()), expected);
  // Without the packed file the copy cannot be whole: nothing is written.
  std::filesystem::remove(CopyPath());
  unpacked.packedFile = ByteSource{};
  const CopyFailure failure = StoreCopy(unpacked, plan, CopyPath(), 0644, imprint);
  EXPECT_EQ(failure.code, 6);
  EXPECT_EQ(failure.reason, ProgramPath() + " could not be read to the end");
  EXPECT_FALSE(std::filesystem::exists(CopyPath()));
}

// --- the dialogue -------------------------------------------------------------

class PatchedCopy : public CopySession {};

TEST_F(PatchedCopy, EveryPatchIsAppliedWhateverItsOrder) {
  RepairPlan plan = PlanBytes(0x200, {0xAA, 0xBB});
  plan.patches.push_back({0x30, {0x01}});
  plan.patches.push_back({0x202, {0xCC}});              // adjacent to the first
  plan.patches.push_back({4999, {0xEE, 0xEE, 0xEE}});  // one byte before the end: the rest is dropped
  const std::string out = Write(plan, "n");
  EXPECT_EQ(out, "\nok, patched File was stored as: " + dir_.path() +
                     "GAME.EX$\nNow overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)\n");
  // The plan's bytes in place (as the plan's test shows them byte by byte).
  const Bytes expected = Applied(original_, plan);
  EXPECT_EQ(expected[0x200], 0xAA);
  EXPECT_EQ(expected[4999], 0xEE);
  EXPECT_EQ(fixtures::ReadFile(CopyPath()), expected);
  EXPECT_EQ(fixtures::ReadFile(ProgramPath()), original_);  // N keeps both side by side
  EXPECT_TRUE(outcome_.written);
  EXPECT_FALSE(outcome_.replaced);
  EXPECT_EQ(outcome_.copyName, CopyPath());
  EXPECT_EQ(outcome_.program, ProgramPath());
  EXPECT_EQ(run_.copies.written.count(CopyPath()), 1u);  // a later replacement may take it
}

// A disk that fills up after the first kilobyte.
size_t writtenSoFar = 0;
ssize_t FullDisk(int fd, const void* buffer, size_t count) {
  if (writtenSoFar + count > 1024) {
    errno = ENOSPC;
    return -1;
  }
  writtenSoFar += count;
  return ::write(fd, buffer, count);
}

TEST_F(PatchedCopy, AFailedWriteIsNoSuccessAndLeavesNoPartialCopy) {
  writtenSoFar = 0;
  fileHooks.write = FullDisk;
  CaptureDiagnostics(true);
  EXPECT_EQ(Write(PlanBytes(0x100, {1}), "y"), "Sorry, can't Write ");
  EXPECT_EQ(TakeDiagnostics(), "veltron: can't write " + CopyPath() + ": No space left on device; nothing was written\n");
  CaptureDiagnostics(false);
  EXPECT_FALSE(outcome_.written);
  EXPECT_EQ(outcome_.failure, 39);
  EXPECT_TRUE(run_.copies.written.empty());
  EXPECT_FALSE(std::filesystem::exists(CopyPath()));
  EXPECT_EQ(fixtures::ReadFile(ProgramPath()), original_);
}

// The replacement cannot be given the program's name.
int FailingRename(const char* from, const char* to) {
  if (!std::string(to).ends_with("GAME.EXE")) return ::rename(from, to);
  errno = EIO;
  return -1;
}

TEST_F(PatchedCopy, AFailedReplacementLeavesTheProgramWhole) {
  const RepairPlan plan = PlanBytes(0x100, {1});
  EXPECT_EXIT(
      {
        fileHooks.rename = FailingRename;
        Write(plan, "y" "y");
      },
      testing::ExitedWithCode(31), "");
  // The copy is there, the program unchanged, no temporary file left behind.
  EXPECT_EQ(fixtures::ReadFile(ProgramPath()), original_);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    ++files;
    EXPECT_TRUE(e.path().filename() == "GAME.EXE" || e.path().filename() == "GAME.EX$") << e.path();
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(PatchedCopy, ReplacementKeepsThePermissionBits) {
  ASSERT_EQ(chmod(ProgramPath().c_str(), 0750), 0);
  ShowProgramFile();
  Write(PlanBytes(0x100, {1}), "yy");
  EXPECT_TRUE(outcome_.replaced);
  struct stat st{};
  ASSERT_EQ(stat(ProgramPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(fixtures::ReadFile(ProgramPath()), fixtures::ReadFile(CopyPath()));
  // Opened anew: the report goes on with the replaced file.
  ASSERT_TRUE(session_.IsOpen());
  EXPECT_EQ(session_.target().fullName, ProgramPath());
  uint8_t byte = 0;
  ASSERT_TRUE(session_.exam().reader.PeekByte(0x100, byte));
  EXPECT_EQ(byte, 1);
}

}  // namespace
}  // namespace veltron
