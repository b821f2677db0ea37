#include "repair/crt.h"

#include <algorithm>

#include "driver/report.h"
#include "opened_target.h"
#include "repair/signatures.h"

namespace veltron {
namespace {

using fixtures::Bytes;
using fixtures::PascalLayout;
using fixtures::PascalOptions;

const std::string kStock55 = " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n";

class Crt : public OpenedProgram {
 protected:
  // What the report writes after the compiler text of a DOS program.
  std::string Analyse(const Bytes& file) {
    EXPECT_EQ(Open(file), 0);
    EXPECT_EQ(IdentifyDosCompiler(analysis()).compilerText, "BP 7.0");
    EXPECT_EQ(Error(), 0);
    const DosCrtFindings found = AnalyseDosCrt(analysis());
    return Written([&](TextSink& out) { WriteDosCrt(found, analysis().crt, ReportWriteOptions{}, out); });
  }
  const CrtLocation& Location() { return analysis().crt; }
};

PascalOptions With(const std::function<void(PascalOptions&)>& set) {
  PascalOptions o;
  set(o);
  return o;
}

TEST_F(Crt, FindingsAndVerdicts) {
  struct Case {
    const char* what;
    Bytes file;
    std::string output;
    uint16_t state;
  };
  const Case cases[] = {
      {"stock unit, Delay called", fixtures::PascalExe(),
       "\n Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" + kStock55, 0x3F},
      {"stock unit, Delay not called", fixtures::PascalExe(With([](PascalOptions& o) { o.delayCalled = false; })),
       "\n Original CRT, No Call to Delay function detected, Divisor at 0054:    55\n" + kStock55, 0x3F},
      {"divisor repaired to 255", fixtures::PascalExe(With([](PascalOptions& o) { o.divisor = 255; })),
       "\n Original CRT, Programm uses Delay-Function, Divisor at 0054:   255\n"
       " This program is already patched\n"
       " Overflow on Pentium II/III/Athlon will occur with 1233 MHz, K6-2: 2434 MHz\n",
       0x1F},
      {"divisor repaired to 65535",
       fixtures::PascalExe(With([](PascalOptions& o) {
         o.divisor = 65535;
         o.delayCalled = false;
       })),
       "\n Original CRT, No Call to Delay function detected, Divisor at 0054: 65535\n"
       " This program is already patched\n"
       " Overflow on Pentium II/III/Athlon will occur with 316951 MHz, K6-2: 625561 MHz\n",
       0x1F},
      {"Delay routine repaired with the slower loop",
       fixtures::PascalExe(With([](PascalOptions& o) { o.repairedExitRoutine = true; })),
       " Zep-CRT-Patch V1.2\n Overflow on Pentium II/III/Athlon will occur with 532 MHz, K6-2: 1050 MHz", 0x41},
      {"Delay routine repaired to hold at any speed",
       fixtures::PascalExe(With([](PascalOptions& o) { o.repairedWholeCount = true; })),
       " CRT-Patch 32-bit Delay\n No overflow at any processor speed", 0x41},
      {"the any-speed repair with its Delay changed",
       EditedPascal(With([](PascalOptions& o) { o.repairedWholeCount = true; }),
                    [](Bytes& f, size_t image, const PascalLayout& l) { f[image + l.crtImageOffset + l.delayAt + 15] = 0x38; }),
       " unknown CRT", 0x01},
      {"Delay aligned in front of its loop",
       fixtures::PascalExe(With([](PascalOptions& o) {
         o.delayFiller = {0x87, 0xDB};
         o.delayLoopAt = 0x02DF;
       })),
       "\n Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" + kStock55, 0x3F},
      {"every kind of filler, 15 bytes",
       fixtures::PascalExe(With([](PascalOptions& o) {
         o.delayFiller = {0x90, 0x87, 0xDB, 0x8B, 0xC0, 0x89, 0xC0, 0x87, 0xC9, 0x90, 0x90, 0x87, 0xDB, 0x87, 0xDB};
         o.delayLoopAt = 0x02E0;
       })),
       "\n Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" + kStock55, 0x3F},
      {"16 bytes of fillers are too many",
       fixtures::PascalExe(With([](PascalOptions& o) {
         o.delayFiller = Bytes(16, 0x90);
         o.delayLoopAt = 0x02E0;
       })),
       "\n No Original CRT, Divisor at 0054:    55\n" + kStock55, 0x2F},
      {"something other than a filler between Delay and its loop",
       fixtures::PascalExe(With([](PascalOptions& o) {
         o.delayFiller = {0x87, 0xDA};
         o.delayLoopAt = 0x02DF;
       })),
       "\n No Original CRT, Divisor at 0054:    55\n" + kStock55, 0x2F},
      {"changed delay loop", fixtures::PascalExe(With([](PascalOptions& o) { o.changedDelayLoop = true; })),
       "\n No Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n Delayloop has been changed\n", 0x37},
      {"changed exit routine",
       EditedPascal({}, [](Bytes& f, size_t image, const PascalLayout& l) { f[image + l.crtImageOffset + 11] = 0x90; }),
       "\n No Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" + kStock55, 0x3D},
      {"changed Delay procedure",
       EditedPascal({}, [](Bytes& f, size_t image, const PascalLayout& l) {
         f[image + l.crtImageOffset + fixtures::kUnitDelay + 1] = 0xDD;
       }),
       "\n No Original CRT, Divisor at 0054:    55\n" + kStock55, 0x2F},
      {"a second calibration", fixtures::PascalExe(With([](PascalOptions& o) { o.secondCalibration = true; })),
       "\n 2 occurances of possibly faulty delay init in file detected\n"
       " This program can analyze only BP7-Files with original CRT-Unit\n"
       "\n Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" +
           kStock55,
       0x3F},
      {"replacement unit", fixtures::PascalExe(With([](PascalOptions& o) { o.zepCalibration = true; })), " Zep-CRT", 0x81},
      {"no CRT unit", fixtures::PascalExe(With([](PascalOptions& o) { o.withCrt = false; })), ", No CRT", 0},
      {"unit cut behind the calibration",
       fixtures::PascalExe(With([](PascalOptions& o) { o.truncateCrtAt = 0x100; })),
       "\n No Original CRT, Divisor at 0054:    55\n Delayloop has been changed\n", 0x27},
      {"unit cut inside the calibration",
       fixtures::PascalExe(With([](PascalOptions& o) { o.truncateCrtAt = fixtures::kUnitCalibration + 20; })),
       " unknown CRT", 0x01},
      {"another initialisation at 000Dh",
       EditedPascal({}, [](Bytes& f, size_t image, const PascalLayout& l) { f[image + l.crtImageOffset + 0x0D] = 0x90; }),
       " No Original CRT detected\n", 0},
      {"a unit call into nowhere",
       EditedPascal({}, [](Bytes& f, size_t image, const PascalLayout&) { fixtures::PutWord(f, image + 8, 0xFFFF); }),
       " No Original CRT detected\n", 0},
      {"this program", fixtures::PascalExe(With([](PascalOptions& o) { o.ownName = true; })), "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Analyse(c.file), c.output) << c.what;
    EXPECT_EQ(Location().crtState, c.state) << c.what;
  }
}

TEST_F(Crt, LocationsOfTheStockUnit) {
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram();
  Analyse(Build(program.exe));
  const CrtLocation& c = Location();
  const int32_t base = this->program().target.headerBytes + static_cast<int32_t>(program.layout.crtImageOffset);
  EXPECT_TRUE(c.crtFound);
  EXPECT_EQ(c.crtBase, base);
  EXPECT_EQ(c.crtSegStart, base);
  EXPECT_EQ(c.crtSegment, program.layout.crtSegment);
  EXPECT_EQ(c.initAddress, base + 0x0D);
  EXPECT_EQ(c.searchStart, base + 0x0D + 46);
  EXPECT_EQ(c.calibrationAddress, base + fixtures::kUnitCalibration);
  EXPECT_EQ(c.divisorAddress, base + fixtures::kUnitCalibration + 23);
  EXPECT_EQ(c.divisor, 55);
  EXPECT_EQ(c.delayLoopAddress, base + fixtures::kUnitDelayLoop);
  EXPECT_EQ(c.delayAddress, base + fixtures::kUnitDelay);
  // delayUsed is the number of the relocation entry of the Delay call.
  const auto& relocs = program.exe.relocs;
  const auto call = std::find_if(relocs.begin(), relocs.end(), [&](const fixtures::Reloc& r) {
    return r.segment * 16u + r.offset == *program.layout.delayCallSegmentWord;
  });
  ASSERT_NE(call, relocs.end());
  EXPECT_EQ(c.delayUsed, call - relocs.begin() + 1);
  EXPECT_TRUE(c.calibrationAtPlace && c.exitRoutineOk && c.delayLoopOk && c.delayProcOk && c.genuineCrt &&
              c.divisorIs55 && !c.patchMarkFound);
}

// A unit whose calibration calls its delay loop backwards: the call's
// target offset wraps within the segment, as the processor computes it.
TEST_F(Crt, ADelayLoopBeforeTheCalibration) {
  constexpr uint16_t kDelay = 0x0040;
  const Bytes file = EditedPascal({}, [](Bytes& f, size_t image, const PascalLayout& l) {
    const size_t unit = image + l.crtImageOffset;
    const Bytes code(f.begin() + static_cast<std::ptrdiff_t>(unit + fixtures::kUnitDelay),
                     f.begin() + static_cast<std::ptrdiff_t>(unit + fixtures::kUnitDelay + 44));
    std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(unit + fixtures::kUnitDelay), 44, 0);
    fixtures::Place(f, unit + kDelay, code);
    const uint16_t call = fixtures::kUnitCalibration + 18;
    fixtures::PutWord(f, unit + fixtures::kUnitCalibration + 16, static_cast<uint16_t>(kDelay + 30 - call));
    fixtures::PutWord(f, image + *l.delayCallSegmentWord - 2, kDelay);
  });
  EXPECT_EQ(Analyse(file), "\n Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n" + kStock55);
  EXPECT_EQ(Location().delayLoopAddress, Location().crtBase + kDelay + 30);
}

TEST_F(Crt, VerdictForEachState) {
  const struct {
    uint16_t state;
    CrtKind kind;
    const char* text;
  } cases[] = {
      {0x41, CrtKind::kRepaired, " Zep-CRT-Patch V1.2"}, {0x80, CrtKind::kZep, " Zep-CRT"},
      {0x81, CrtKind::kZep, " Zep-CRT"},                 {0xFF, CrtKind::kZep, " Zep-CRT"},
      {0x00, CrtKind::kNoCrt, " No CRT"},                {0x3E, CrtKind::kNoCrt, " No CRT"},
      {0x01, CrtKind::kUnknown, " unknown CRT"},
      {0x3F, CrtKind::kOriginal, ""},  {0x27, CrtKind::kOriginal, ""},  // the repair dialogue's business
  };
  for (const auto& c : cases) {
    CrtLocation crt;
    crt.crtState = c.state;
    EXPECT_EQ(KindOfCrt(crt), c.kind) << c.state;
    EXPECT_EQ(Written([&](TextSink& out) { WriteCrtVerdict(crt, ReportWriteOptions{}, out); }), c.text) << c.state;
  }
}

TEST_F(Crt, AdviceFollowsTheFindings) {
  const struct {
    const char* what;
    Bytes file;
    AdvisedRepair repair;
    uint16_t divisor;
  } cases[] = {
      {"Delay called", fixtures::PascalExe(), AdvisedRepair::kDelayRoutine, 55},
      {"Delay not called", fixtures::PascalExe(With([](PascalOptions& o) { o.delayCalled = false; })),
       AdvisedRepair::kDivisor65535, 65535},
      {"changed Delay procedure",
       EditedPascal({}, [](Bytes& f, size_t image, const PascalLayout& l) {
         f[image + l.crtImageOffset + fixtures::kUnitDelay + 1] = 0xDD;
       }),
       AdvisedRepair::kTryDivisor255, 255},
      {"repaired with the slower loop: renewed",
       fixtures::PascalExe(With([](PascalOptions& o) { o.repairedExitRoutine = true; })),
       AdvisedRepair::kRenewDelayRoutine, 55},
      {"repaired to hold at any speed", fixtures::PascalExe(With([](PascalOptions& o) { o.repairedWholeCount = true; })),
       AdvisedRepair::kNone, 0},
      {"aligned Delay, called", fixtures::PascalExe(With([](PascalOptions& o) {
         o.delayFiller = {0x87, 0xDB};
         o.delayLoopAt = 0x02DF;
       })),
       AdvisedRepair::kDelayRoutine, 55},
  };
  for (const auto& c : cases) {
    Analyse(c.file);
    const RepairAdvice advice = AdviceFor(Location());
    EXPECT_EQ(advice.repair, c.repair) << c.what;
    EXPECT_EQ(advice.divisor, c.divisor) << c.what;
  }
}

TEST(Predictions, RoundedRatesForDivisors) {
  const struct {
    uint16_t divisor;
    int64_t pentium, k62;
  } cases[] = {{55, 266, 525}, {255, 1233, 2434}, {65535, 316951, 625561}, {0, 0, 0}, {1, 5, 10}, {110, 532, 1050}};
  for (const auto& c : cases) {
    EXPECT_EQ(PentiumOverflowRate(c.divisor), c.pentium) << c.divisor;
    EXPECT_EQ(K62OverflowRate(c.divisor), c.k62) << c.divisor;
  }
}

}  // namespace
}  // namespace veltron
