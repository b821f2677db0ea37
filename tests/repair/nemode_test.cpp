#include "repair/nemode.h"

#include <gtest/gtest.h>

#include "driver/report.h"
#include "exe/ne.h"
#include "fixtures/ne_builder.h"
#include "repair/crt.h"
#include "opened_target.h"
#include "support/format.h"

namespace veltron {
namespace {

using fixtures::Bp7NeOptions;
using fixtures::NeLayout;

fixtures::NeSegmentPart CodeSegment(fixtures::Bytes code) {
  fixtures::NeSegmentPart s;
  s.data = std::move(code);
  return s;
}

class NeProgramAnalysis : public OpenedProgram {
 protected:
  // Runs the NE identification as the report does; answers its output.
  std::string Identify(const fixtures::Bytes& file) {
    EXPECT_EQ(Open(file), 0);
    ProgramFindings found;
    EXPECT_EQ(IdentifyExtendedExe(analysis(), found), AnalysisRoute::kNe);
    EXPECT_EQ(Error(), 0);
    ne_ = found.ne;
    return Written([&](TextSink& out) { WriteNeFindings(ne_, Error(), exam().tables, writeOptions_, out); });
  }
  std::string Identify(const Bp7NeOptions& o) { return Identify(fixtures::Bp7NeProgram(o, &layout_)); }
  // The CRT analysis that the report runs next.
  std::string AnalyseCrt() {
    AnalyseCrtUnit(analysis());
    return Written([&](TextSink& out) { WriteCrtFindings(analysis().crt, out); });
  }
  const CrtLocation& Crt() { return analysis().crt; }
  ReportWriteOptions writeOptions_;
  NeLayout layout_;
  NeFindings ne_;
};

TEST_F(NeProgramAnalysis, FindsTheCrtUnitOfDpmiAndWindowsPrograms) {
  for (const bool movable : {false, true}) {
    for (const uint8_t targetOs : {1, 2}) {
      Bp7NeOptions o;
      o.targetOs = targetOs;
      o.movableReferences = movable;
      EXPECT_EQ(Identify(o), targetOs == 1 ? " DPMI 16STUB  Bor" : " Win Bor");
      const CrtLocation& c = Crt();
      EXPECT_TRUE(c.crtFound);
      EXPECT_EQ(analysis().compilerText, "BP 7.0");
      EXPECT_EQ(ne_.end, NeChainEnd::kCrtFound);
      EXPECT_TRUE(ne_.borlandRuntime);
      EXPECT_EQ(ne_.targetKind, targetOs == 1 ? kNeTargetDpmi : kNeTargetWindows);
      EXPECT_EQ(c.crtSegment, 3);
      EXPECT_EQ(c.crtSegStart, static_cast<int32_t>(layout_.segmentStart[2]));
      EXPECT_EQ(c.initAddress, static_cast<int32_t>(layout_.segmentStart[2] + fixtures::kNeCrtInit));
      EXPECT_EQ(AnalyseCrt(),
                "\n Original DPMI-CRT, Programm uses Delay-Function, Divisor at 0054:    55\n"
                " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n");
      EXPECT_EQ(c.crtState, 0x3F);
      EXPECT_EQ(c.delayAddress, static_cast<int32_t>(layout_.segmentStart[2] + fixtures::kNeCrtDelay));
    }
  }
}

TEST_F(NeProgramAnalysis, DelayReferencesComeFromCodeSegmentsOnly) {
  Bp7NeOptions o;
  o.delayCalled = false;
  Identify(o);
  EXPECT_NE(AnalyseCrt().find(", No Call to Delay function detected,"), std::string::npos);
  o.delayCalledFromData = true;
  Identify(o);
  EXPECT_NE(AnalyseCrt().find(", No Call to Delay function detected,"), std::string::npos);
}

TEST_F(NeProgramAnalysis, ProgramsWithoutTheCrtOrTheRuntime) {
  Bp7NeOptions o;
  o.withCrt = false;
  EXPECT_EQ(Identify(o), " DPMI 16STUB  Bor BP 7.0");
  EXPECT_FALSE(Crt().crtFound);
  o = Bp7NeOptions{};
  o.targetOs = 2;
  o.borlandRuntime = false;
  EXPECT_EQ(Identify(o), " Win no TP/BP");
  EXPECT_FALSE(Crt().crtFound);
  // Target byte 1 without the extender's stub: an OS/2 program, not followed.
  fixtures::NeProgram os2;
  os2.targetOs = 1;
  os2.stubText = fixtures::Text("OS/2 ONLY");
  os2.segments = {CodeSegment({0x9A, 0xFF, 0xFF, 0, 0})};
  EXPECT_EQ(Identify(fixtures::Build(os2)), " OS/2");
  EXPECT_EQ(analysis().compilerText, "");
}

TEST_F(NeProgramAnalysis, CallWithoutRelocationEndsTheChainQuietly) {
  fixtures::NeProgram p;
  p.segments = {CodeSegment({0x9A, 0x00, 0x00, 0x02, 0x00, 0xC3})};
  EXPECT_EQ(Identify(fixtures::Build(p)), " Win");
  EXPECT_FALSE(Crt().crtFound);
}

TEST_F(NeProgramAnalysis, CallListingShowsEveryFarCall) {
  writeOptions_.neCallListing = true;
  writeOptions_.neRelocDetails = true;
  const std::string out = Identify(Bp7NeOptions{});
  const uint32_t main = layout_.segmentStart[0];
  const uint32_t system = layout_.segmentStart[1];
  EXPECT_NE(out.find(" DPMI 16STUB \nSegment:    1 Ofs="), std::string::npos) << out;
  EXPECT_NE(out.find("        Call/JMP Nr  0 at address:" + Hex8(main) +
                     "  9A  0000:FFFF\nadrtyp=03 Typ=01 ofs=0001 index=0001 target=005B KERNEL:005B\n"
                     "        Call/JMP Nr  1 at address:" +
                     Hex8(main + 5) +
                     "  9A  0000:FFFF\nadrtyp=03 Typ=00 ofs=0006 index=0002 target=0000 #2:0000\n"
                     "Fixseg Reloc-Entry, Seg:##02:0000\nSegment:    2"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Search starts at segmentnr:Offset 2:0000=>" + Hex8(system) + "+0000=" + Hex8(system) +
                     " size:00000240\n Bor        Call/JMP Nr  2"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace veltron
