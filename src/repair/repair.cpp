#include "repair/repair.h"

#include <algorithm>
#include <string>
#include <vector>

#include "exe/nereloc.h"
#include "exe/segments.h"
#include "repair/crt.h"
#include "repair/identify.h"
#include "repair/patch.h"
#include "repair/patch_bytes.h"
#include "repair/search.h"
#include "repair/settings.h"
#include "repair/signatures.h"
#include "support/console.h"
#include "support/format.h"
#include "support/monitor_hook.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

RepairSettings repairSettings;

namespace {

constexpr uint16_t kAdvisedDivisor = 65535;
constexpr uint16_t kTryDivisor = 255;
constexpr uint16_t kMinimumDivisor = 55;
// Exit routine, calibration in place, delay loop and routine found: the
// unit is the stock one as far as the Delay repair needs.
constexpr uint16_t kCrtAdviceMask = kCrtAnalysed | kCrtExitRoutineOk | kCrtCalibrationAtPlace | kCrtDelayProcOk;
constexpr uint16_t kSystemExitBytes = 0xFFB8;  // B8 FF read as a word
constexpr uint32_t kExitCallPointerAtNe = 7;   // the NE exit routine's far pointer
constexpr uint32_t kRelocSiteAt = 2;           // the site word of a relocation record

// Said before the repair of a packed program, whose copy is its unpacked program.
constexpr const char* kUnpackedCopyLine = " the patched .ex$ will be the unpacked program, larger than the packed .exe";

void SayCopyIsUnpacked() {
  if (target.unpackedFrom.empty()) return;
  WriteText(kUnpackedCopyLine);
  EndLine();
}

void Line(const char* text) {
  WriteText(text);
  EndLine();
}

std::vector<uint8_t> WordBytes(uint16_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// The advice for what the analysis found; sets the proposed repair.
void Advise(bool& patchDelay) {
  const CrtLocation& crt = crtLocation;
  const RepairAdvice advice = AdviceFor(crt);
  patchDelay = advice.repair == AdvisedRepair::kDelayRoutine;
  repairSettings.newDivisor = advice.divisor;
  switch (advice.repair) {
    case AdvisedRepair::kDivisor65535:
    case AdvisedRepair::kDelayRoutine:
      if (!crt.genuineCrt) Line(" This is not the original CRT-Unit, but looks simular and has the same Delay");
      if (advice.repair == AdvisedRepair::kDivisor65535) {
        Line(" Because Delay function seems not to be used, it is advised");
        Line(" to patch the divisor to 65535 (works on PIII up to 300 GHz)!");
        if (crt.divisor == kAdvisedDivisor) {
          Line(" patch is only needed, if you want other divisors (i.e. restore original => 55)");
        }
      } else {
        Line(" Because Delay function is used, it is adviced");
        Line(" to patch the Delay routine, so that Delay works still correct");
      }
      return;
    default:
      WriteText(" This is not an original CRT-Unit,");
      Line(" but has the same Delay-Init");
      Line(" I don't know whether the Delay function is used or not");
      Line(" so patching the divisor can shorten the delays.");
      Line(" It is adviced to try a patch of the divisor to 255");
      return;
  }
}

// Reads the answer to " Divisor (55..65535) :". A value outside the range
// or not a number changes nothing and says so.
void AskOtherDivisor(bool& patchDelay) {
  WriteText(" Divisor (55..65535) :");
  std::string line = ReadLine();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  uint16_t value = 0;
  if (!ParseDivisorValue(line, value) || value < kMinimumDivisor) {
    Line(" not a divisor from 55 to 65535, nothing changed");
    return;
  }
  repairSettings.newDivisor = value;
  patchDelay = false;
}

// The new delay loop, its call reaching the compare routine at unit offset
// 0005h from where the loop lies.
std::vector<uint8_t> NewDelayLoop() {
  const CrtLocation& crt = crtLocation;
  const auto loopOffset = static_cast<uint16_t>(crt.delayLoopAddress - crt.crtBase);
  const auto displacement = static_cast<uint16_t>(kCompareRoutineOffset - (loopOffset + kNewDelayLoopCallEnd));
  std::vector<uint8_t> loop(std::begin(kNewDelayLoop), std::end(kNewDelayLoop));
  loop[kNewDelayLoopCallAt] = static_cast<uint8_t>(displacement);
  loop[kNewDelayLoopCallAt + 1] = static_cast<uint8_t>(displacement >> 8);
  return loop;
}

// The Delay-routine repair of a DOS program; false when it is impossible.
// The new far jump goes where the old exit routine's far call went, less
// the MOV AX,00FFh in front of it: System:0113h in the stock units.
bool AddDelayRoutinePatchesDos() {
  const CrtLocation& crt = crtLocation;
  SeekTarget(static_cast<uint32_t>(crt.crtBase + kExitCallOffsetAt));
  const auto exitCode = static_cast<uint16_t>(ReadTargetWord() - kExitCallBehindCode);
  const uint16_t sysSeg = ReadTargetWord();
  SegmentList.count = 0;  // rebuilt at its next use
  const uint32_t unitOffset = static_cast<uint32_t>(crt.crtBase - crt.crtSegStart);
  const uint32_t callSite = (unitOffset + kExitCallSegmentAt) & 0xFFFF;
  RelocLookup entry = FindRelocEntry((static_cast<uint32_t>(crt.crtSegment) << 16) | callSite);
  // An unpacked program's table may name the same place from another segment.
  if (!entry.found) entry = FindRelocSite(static_cast<uint32_t>(crt.crtSegment) * 16 + callSite);
  // The entry is moved to the far jump's segment word, in the entry's own segment.
  const int64_t jumpSite = int64_t{crt.crtSegment} * 16 + unitOffset + kExitJumpSegmentAt - (entry.entry >> 16) * 16;
  if (!entry.found || jumpSite < 0 || jumpSite > 0xFFFF) {
    Line("sorry can't find the needed relocation entry in CRT-Unit => Break");
    return false;
  }
  AddPatch(entry.fileAddress, WordBytes(static_cast<uint16_t>(jumpSite)));
  SeekTarget(static_cast<uint32_t>(target.headerBytes) + 16u * sysSeg + exitCode);
  if (ReadTargetWord() != kSystemExitBytes) {
    Line("sorry, no original system unit, => Break");
    return false;
  }
  std::vector<uint8_t> exitRoutine(std::begin(kRepairedExitRoutineDos), std::end(kRepairedExitRoutineDos));
  exitRoutine[kExitJumpOffsetAt] = static_cast<uint8_t>(exitCode);
  exitRoutine[kExitJumpOffsetAt + 1] = static_cast<uint8_t>(exitCode >> 8);
  exitRoutine[kExitJumpSegmentAt] = static_cast<uint8_t>(sysSeg);
  exitRoutine[kExitJumpSegmentAt + 1] = static_cast<uint8_t>(sysSeg >> 8);
  AddPatch(crt.crtBase, exitRoutine);
  AddPatch(crt.delayLoopAddress, NewDelayLoop());
  return true;
}

// The Delay-routine repair of an NE program: the loader fills the new far
// jump's pointer once the exit call's relocation record names the jump's
// operand as its site; false when that record is missing.
bool AddDelayRoutinePatchesNe() {
  const CrtLocation& crt = crtLocation;
  const uint32_t unitOffset = static_cast<uint32_t>(crt.crtBase - crt.crtSegStart);
  NeRelocRecord record{};
  uint32_t position = 0;
  if (!FindSegmentReloc(crt.crtSegment, unitOffset + kExitCallPointerAtNe, record, position)) {
    Line("sorry can't find the needed relocation entry in CRT-Unit => Break");
    return false;
  }
  AddPatch(crt.crtBase, std::vector<uint8_t>(std::begin(kRepairedExitRoutineNe), std::end(kRepairedExitRoutineNe)));
  AddPatch(crt.delayLoopAddress, NewDelayLoop());
  AddPatch(static_cast<int32_t>(position + kRelocSiteAt),
           WordBytes(static_cast<uint16_t>(unitOffset + kExitJumpOffsetAt)));
  return true;
}

// Builds the patch list for the chosen repair and writes the copy.
void ApplyRepair(bool patchDelay) {
  const CrtLocation& crt = crtLocation;
  const uint16_t newDivisor = repairSettings.newDivisor;
  if (newDivisor == crt.divisor && !patchDelay) {
    Line("nothing to patch");
    return;
  }
  AddPatch(kPatchCommand, "START");
  if (newDivisor != crt.divisor) AddPatch(crt.divisorAddress, WordBytes(newDivisor));
  if (patchDelay) {
    if (target.ExeKind == kKindDos) {
      if (!AddDelayRoutinePatchesDos()) return;
    } else if (!AddDelayRoutinePatchesNe()) {
      return;
    }
  }
  AddPatch(kPatchCommand, "END");
  WritePatchedCopy(crt.crtBase);
}

}  // namespace

RepairAdvice AdviceFor(const CrtLocation& crt) {
  if (KindOfCrt(crt) != CrtKind::kOriginal) return RepairAdvice{};
  if ((crt.crtState & kCrtAdviceMask) == kCrtAdviceMask) {
    if (crt.delayUsed == 0) return RepairAdvice{AdvisedRepair::kDivisor65535, kAdvisedDivisor};
    return RepairAdvice{AdvisedRepair::kDelayRoutine, kStockDivisor};
  }
  return RepairAdvice{AdvisedRepair::kTryDivisor255, kTryDivisor};
}

void RepairDialogue() {
  bool patchDelay = false;
  for (;;) {
    Advise(patchDelay);
    for (;;) {
      const uint16_t divisor = crtLocation.divisor;
      SayCopyIsUnpacked();
      WriteText(" now patch program: ");
      if (repairSettings.newDivisor != divisor) {
        WriteText(" Divisor:" + DecimalText(divisor) + " =>" + DecimalText(repairSettings.newDivisor));
      }
      if (patchDelay) WriteText(" Patch Delay");
      WriteText(" ok? (q/y/n) or o)ther divisor:");
      EndLine();
      const uint8_t key = ReadCommandKey();
      if (key == 27 || key == 'E' || key == 'Q') ExitProgram(0);
      if (key == 'O') {
        AskOtherDivisor(patchDelay);
        continue;
      }
      if (key == 'Y' || key == 'J' || key == 'Z') {
        ApplyRepair(patchDelay);
        return;
      }
      if (key == 'M') break;
      return;
    }
    OpenMonitor('U', crtLocation.crtBase);
    WriteFileText(target.fullName);
    EndLine();
  }
}

BruteFindings FindBruteCalibrations() {
  BruteFindings f;
  f.self = IsSelf();
  if (f.self) return f;
  {
    const MatchTraceScope trace(f.countTrace);
    f.count = CountPattern(target.headerBytes, target.imageSize, PatternView(kCalibration));
  }
  if (f.count == 0) return f;
  // The match list holds the first occurrences; any beyond it are found
  // again from the last recorded one, so that every divisor is patched.
  f.calibrations.assign(matchList.begin(), matchList.begin() + std::min<int32_t>(f.count, kMatchListSize));
  const int32_t end = target.headerBytes + target.imageSize;
  int32_t address = 0;
  const MatchTraceScope trace(f.moreTrace);
  while (static_cast<int32_t>(f.calibrations.size()) < f.count &&
         SearchPattern(f.calibrations.back() + 1, end - (f.calibrations.back() + 1), PatternView(kCalibration),
                       address)) {
    f.calibrations.push_back(address);
  }
  return f;
}

void WriteBruteCount(const BruteFindings& f) {
  if (f.self) {
    WriteText(" oh, it' me, don't patch me!");
    return;
  }
  WriteMatchTrace(f.countTrace);
  if (f.count == 0) return;
  EndLine();
  WriteText(" " + DecimalText(f.count) + " occurances of possibly faulty delay init in file detected");
}

void BruteForcePatch(const BruteFindings& f) {
  if (f.self || f.count == 0) return;
  EndLine();
  WriteText(" all Delay divisors are patched to " + DecimalText(repairSettings.newDivisor));
  EndLine();
  SayCopyIsUnpacked();
  WriteMatchTrace(f.moreTrace);
  AddPatch(kPatchCommand, "START");
  for (const int32_t at : f.calibrations) AddPatch(at + kDivisorAt, WordBytes(repairSettings.newDivisor));
  AddPatch(kPatchCommand, "END");
  WritePatchedCopy(f.calibrations.front());
}

}  // namespace veltron
