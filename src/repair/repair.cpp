#include "repair/repair.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "exe/nereloc.h"
#include "exe/segments.h"
#include "exe/unpack_target.h"
#include "repair/crt.h"
#include "repair/identify.h"
#include "repair/patch.h"
#include "repair/patch_bytes.h"
#include "repair/search.h"
#include "repair/settings.h"
#include "repair/signatures.h"
#include "support/console.h"
#include "support/files.h"
#include "support/format.h"
#include "support/monitor_hook.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

RepairSettings repairSettings;

namespace {

constexpr uint16_t kAdvisedDivisor = 65535;
constexpr uint16_t kTryDivisor = 255;
// Exit routine, calibration in place, delay loop and routine found: the
// unit is the stock one as far as the Delay repair needs.
constexpr uint16_t kCrtAdviceMask = kCrtAnalysed | kCrtExitRoutineOk | kCrtCalibrationAtPlace | kCrtDelayProcOk;
constexpr uint16_t kSystemExitBytes = 0xFFB8;  // B8 FF read as a word
constexpr uint32_t kExitCallPointerAtNe = 7;   // the NE exit routine's far pointer
constexpr uint32_t kRelocSiteAt = 2;           // the site word of a relocation record

// The Delay repair of a protected-mode program, whose code cannot hold the
// calibration's whole count, is the one that slows the delay loop.
constexpr const char* kProtectedModeLimitLine =
    " In protected mode this patch holds only to about twice the old limit (532 MHz, K6-2: 1050 MHz)";
// A program that carries that repair is offered the one that holds at any speed.
constexpr const char* kRenewLine1 = " This Delay patch holds only to about twice the old limit,";
constexpr const char* kRenewLine2 = " it is adviced to renew it, so that Delay works at any speed";
// What a run that asks nothing says of a program it does not repair or replace.
constexpr const char* kNotRepairedText = " not repaired: ";
constexpr const char* kNotReplacedText = " not replaced: ";
constexpr const char* kSkippedRepaired = "already repaired";
constexpr const char* kSkippedUnknown = "no repair is known for this CRT unit";
constexpr const char* kSkippedMember = "a member of an archive (extract it first)";
constexpr const char* kSkippedReadOnly = "read-only, hidden or system file";
constexpr const char* kSkippedNothing = "nothing to patch";

// The calibration does not keep its quotient where Delay reads it.
constexpr const char* kNoDelayCountLine = "sorry, no original delay count in CRT-Unit => Break";

// Said before the repair of a packed program, whose copy is its unpacked program.
constexpr const char* kUnpackedCopyLine = " the patched .ex$ will be the unpacked program, larger than the packed .exe";
constexpr const char* kUnpackedCopyNotLargerLine = " the patched .ex$ will be the unpacked program";
// ... and what lay behind the packed program's image goes with it.
constexpr const char* kCarriedTailText = " bytes behind the packed program (overlay data) follow it there";

void SayCopyIsUnpacked() {
  if (target.unpackedFrom.empty()) return;
  const PackedFileTail tail = TailOfPackedFile();
  WriteText(target.fileSize + tail.size > tail.fileSize ? kUnpackedCopyLine : kUnpackedCopyNotLargerLine);
  EndLine();
  if (tail.size > 0) {
    WriteText(" the " + GroupedDecimal(tail.size) + kCarriedTailText);
    EndLine();
  }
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
  patchDelay = advice.repair == AdvisedRepair::kDelayRoutine || advice.repair == AdvisedRepair::kRenewDelayRoutine;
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
        if (crt.ne) Line(kProtectedModeLimitLine);
      }
      return;
    case AdvisedRepair::kRenewDelayRoutine:
      Line(kRenewLine1);
      Line(kRenewLine2);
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

// Bytes of a template with a word put in at `at`.
template <size_t N>
std::vector<uint8_t> Filled(const uint8_t (&bytes)[N], std::initializer_list<std::pair<int32_t, uint16_t>> words) {
  std::vector<uint8_t> out(std::begin(bytes), std::end(bytes));
  for (const auto& [at, value] : words) {
    out[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
    out[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(value >> 8);
  }
  return out;
}

// The displacement of a near transfer that ends at `end` and goes to `to`
// (file addresses in one segment).
uint16_t Displacement(int32_t end, int32_t to) { return static_cast<uint16_t>(to - end); }

// The Delay repair that holds at any speed, for a DOS unit whose exit
// routine is to become the far jump to System:exitCode. The pieces are
// rewritten where they are: the exit routine (with the calibration's entry
// to the loop), the calibration behind its start, Delay and the delay loop.
void AddWholeCountPatches(uint16_t exitCode, uint16_t systemSegment) {
  const CrtLocation& crt = crtLocation;
  const int32_t unit = crt.crtBase;
  const int32_t calibration = crt.calibrationAddress;
  const int32_t loop = crt.delayLoopAddress;
  const int32_t delay = crt.delayAddress;
  const int32_t entry = unit + kWholeCountEntryOffset;
  const auto highWord = static_cast<uint16_t>(delay - crt.crtSegStart + kWholeCountHighWordOperandAt);
  AddPatch(unit, Filled(kWholeCountExitRoutine, {{kExitJumpOffsetAt, exitCode},
                                                  {kExitJumpSegmentAt, systemSegment},
                                                  {kWholeCountEntryJumpAt, Displacement(unit + kWholeCountEntryJumpEnd, loop)}}));
  const std::vector<uint8_t> newCalibration =
      Filled(kWholeCountCalibration, {{kCallDisplacementAt, Displacement(calibration + kCallEndAt, entry)},
                                      {kWholeCountStoreAt + 1, crt.delayCountOffset},
                                      {kWholeCountHighWordAt, highWord}});
  // The calibration's start stays as it is; the patch begins at its call's displacement.
  AddPatch(calibration + kCallDisplacementAt,
           std::vector<uint8_t>(newCalibration.begin() + kCallDisplacementAt, newCalibration.end()));
  AddPatch(delay, Filled(kWholeCountDelay, {{kWholeCountDelayCountAt, crt.delayCountOffset},
                                            {kWholeCountHighWordOperandAt, 0},
                                            {kWholeCountDelayCallAt, Displacement(delay + kWholeCountDelayCallEnd, loop)}}));
  AddPatch(loop, std::vector<uint8_t>(std::begin(kWholeCountDelayLoop), std::end(kWholeCountDelayLoop)));
}

// Whether System:offset (a DOS segment value) starts with MOV AX,00FFh;
// says so when not.
bool SystemExitCodeAt(uint16_t systemSegment, uint16_t offset) {
  SeekTarget(static_cast<uint32_t>(target.headerBytes) + 16u * systemSegment + offset);
  if (ReadTargetWord() == kSystemExitBytes) return true;
  Line("sorry, no original system unit, => Break");
  return false;
}

// The Delay-routine repair of a DOS program; false when it is impossible.
// The new far jump goes where the old exit routine's far call went, less
// the MOV AX,00FFh in front of it: System:0113h in the stock units.
bool AddDelayRoutinePatchesDos() {
  const CrtLocation& crt = crtLocation;
  if (!crt.delayCountFound) {
    Line(kNoDelayCountLine);
    return false;
  }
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
  if (!SystemExitCodeAt(sysSeg, exitCode)) return false;
  AddWholeCountPatches(exitCode, sysSeg);
  return true;
}

// Replaces the earlier Delay repair of a DOS unit: its far jump (and the
// relocation entry, already moved to the jump) stay; the rest becomes the
// repair that holds at any speed.
bool AddRenewalPatchesDos() {
  const CrtLocation& crt = crtLocation;
  SeekTarget(static_cast<uint32_t>(crt.crtBase + kExitJumpOffsetAt));
  const uint16_t exitCode = ReadTargetWord();
  const uint16_t sysSeg = ReadTargetWord();
  if (!SystemExitCodeAt(sysSeg, exitCode)) return false;
  AddWholeCountPatches(exitCode, sysSeg);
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

// A repair that writes no copy: nothing to patch, or impossible (its
// "=> Break" line said why); the dialogue's answer to the replacement
// question that will not come is skipped.
CopyOutcome NoCopy(const CopyPolicy& policy, bool impossible) {
  if (policy.dialogue) SkipReplacementAnswer();
  CopyOutcome outcome;
  outcome.impossible = impossible;
  return outcome;
}

// Builds the patch list for the chosen repair and writes the copy.
CopyOutcome ApplyRepair(bool patchDelay, const CopyPolicy& policy) {
  const CrtLocation& crt = crtLocation;
  const uint16_t newDivisor = repairSettings.newDivisor;
  if (newDivisor == crt.divisor && !patchDelay) {
    Line("nothing to patch");
    return NoCopy(policy, false);
  }
  const bool dos = target.ExeKind == kKindDos;
  AddPatch(kPatchCommand, "START");
  // The DOS Delay repair rewrites the calibration, its divisor included.
  if (newDivisor != crt.divisor && !(patchDelay && dos)) AddPatch(crt.divisorAddress, WordBytes(newDivisor));
  if (patchDelay) {
    if (dos) {
      if (!(crt.renewable ? AddRenewalPatchesDos() : AddDelayRoutinePatchesDos())) return NoCopy(policy, true);
    } else if (!AddDelayRoutinePatchesNe()) {
      return NoCopy(policy, true);
    }
  }
  AddPatch(kPatchCommand, "END");
  return WritePatchedCopy(crt.crtBase, policy);
}

}  // namespace

RepairAdvice AdviceFor(const CrtLocation& crt) {
  const CrtKind kind = KindOfCrt(crt);
  if (kind == CrtKind::kRepaired && crt.renewable) return RepairAdvice{AdvisedRepair::kRenewDelayRoutine, kStockDivisor};
  if (kind != CrtKind::kOriginal) return RepairAdvice{};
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
        ApplyRepair(patchDelay, CopyPolicy{});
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

CopyOutcome BruteForcePatch(const BruteFindings& f, const CopyPolicy& policy) {
  if (f.self || f.count == 0) return CopyOutcome{};
  EndLine();
  WriteText(" all Delay divisors are patched to " + DecimalText(repairSettings.newDivisor));
  EndLine();
  SayCopyIsUnpacked();
  WriteMatchTrace(f.moreTrace);
  AddPatch(kPatchCommand, "START");
  for (const int32_t at : f.calibrations) AddPatch(at + kDivisorAt, WordBytes(repairSettings.newDivisor));
  AddPatch(kPatchCommand, "END");
  return WritePatchedCopy(f.calibrations.front(), policy);
}

AutomaticRepair RepairWithoutAsking(const ProgramFindings& f, const CopyPolicy& policy, bool member) {
  AutomaticRepair done;
  const bool brute = f.route == AnalysisRoute::kBrute && !f.brute.self && f.brute.count > 0;
  const RepairAdvice advice = f.crtAnalysed ? AdviceFor(f.crt) : RepairAdvice{};
  if (!brute && !f.crtAnalysed) return done;  // nothing that a repair concerns
  done.concerned = true;
  if (CursorColumn() > 1) EndLine();
  uint8_t attributes = 0;
  GetFileAttributes(target.programName.empty() ? target.fullName : target.programName, attributes);
  if (!brute && advice.repair == AdvisedRepair::kNone) {
    const CrtKind kind = KindOfCrt(f.crt);
    const bool repaired = kind == CrtKind::kRepaired || kind == CrtKind::kRepairedWholeCount || kind == CrtKind::kZep;
    done.skipped = repaired ? kSkippedRepaired : kSkippedUnknown;
  } else if (member) {
    done.skipped = kSkippedMember;
  } else if ((attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0) {
    done.skipped = kSkippedReadOnly;
  }
  if (!done.skipped.empty()) {
    WriteText(kNotRepairedText + done.skipped);
    EndLine();
    return done;
  }
  if (brute) {
    done.copy = BruteForcePatch(f.brute, policy);
  } else {
    repairSettings.newDivisor = advice.divisor;
    const bool patchDelay =
        advice.repair == AdvisedRepair::kDelayRoutine || advice.repair == AdvisedRepair::kRenewDelayRoutine;
    SayCopyIsUnpacked();
    done.copy = ApplyRepair(patchDelay, policy);
  }
  if (done.copy.impossible) {
    // Its "=> Break" line has said why.
    done.copy.failure = kRepairImpossible;
    RememberFailure(kRepairImpossible);
  } else if (!done.copy.written && done.copy.failure == 0) {
    done.skipped = kSkippedNothing;  // "nothing to patch" said so
  }
  if (done.copy.written && !done.copy.notReplaced.empty() && policy.replace) {
    WriteText(kNotReplacedText + done.copy.notReplaced);
    EndLine();
  }
  return done;
}

}  // namespace veltron
