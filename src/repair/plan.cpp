#include "repair/plan.h"

#include <algorithm>
#include <utility>

#include "exe/nereloc.h"
#include "exe/segments.h"
#include "repair/crt.h"
#include "repair/identify.h"
#include "repair/patch_bytes.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr uint16_t kAdvisedDivisor = 65535;
constexpr uint16_t kTryDivisor = 255;
// Exit routine, calibration in place, delay loop and routine found: the
// unit is the stock one as far as the Delay repair needs.
constexpr uint16_t kCrtAdviceMask = kCrtAnalysed | kCrtExitRoutineOk | kCrtCalibrationAtPlace | kCrtDelayProcOk;
constexpr uint16_t kSystemExitBytes = 0xFFB8;  // B8 FF read as a word
constexpr uint32_t kExitCallPointerAtNe = 7;   // the NE exit routine's far pointer
constexpr uint32_t kRelocSiteAt = 2;           // the site word of a relocation record

// Why a repair cannot be made.
constexpr const char* kNoDelayCountLine = "sorry, no original delay count in CRT-Unit => Break";
constexpr const char* kNoRelocationLine = "sorry can't find the needed relocation entry in CRT-Unit => Break";
constexpr const char* kNoSystemUnitLine = "sorry, no original system unit, => Break";

std::vector<uint8_t> WordBytes(uint16_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

void Add(RepairPlan& plan, int32_t address, std::vector<uint8_t> bytes) {
  plan.patches.push_back(PatchRecord{address, std::move(bytes)});
}

// The new delay loop, its call reaching the compare routine at unit offset
// 0005h from where the loop lies.
std::vector<uint8_t> NewDelayLoop(const CrtLocation& crt) {
  const auto loopOffset = static_cast<uint16_t>(crt.delayLoopAddress - crt.crtBase);
  const auto displacement = static_cast<uint16_t>(kCompareRoutineOffset - (loopOffset + kNewDelayLoopCallEnd));
  return Filled(kNewDelayLoop, {{kNewDelayLoopCallAt, displacement}});
}

// The displacement of a near transfer that ends at `end` and goes to `to`
// (file addresses in one segment).
uint16_t Displacement(int32_t end, int32_t to) { return static_cast<uint16_t>(to - end); }

// The Delay repair that holds at any speed, for a DOS unit whose exit
// routine is to become the far jump to System:exitCode. The pieces are
// rewritten where they are: the exit routine (with the calibration's entry
// to the loop), the calibration behind its start, Delay and the delay loop.
void AddWholeCountPatches(RepairPlan& plan, const CrtLocation& crt, uint16_t exitCode, uint16_t systemSegment) {
  const int32_t unit = crt.crtBase;
  const int32_t calibration = crt.calibrationAddress;
  const int32_t loop = crt.delayLoopAddress;
  const int32_t delay = crt.delayAddress;
  const int32_t entry = unit + kWholeCountEntryOffset;
  const auto highWord = static_cast<uint16_t>(delay - crt.crtSegStart + kWholeCountHighWordOperandAt);
  Add(plan, unit,
      Filled(kWholeCountExitRoutine, {{kExitJumpOffsetAt, exitCode},
                                      {kExitJumpSegmentAt, systemSegment},
                                      {kWholeCountEntryJumpAt, Displacement(unit + kWholeCountEntryJumpEnd, loop)}}));
  const std::vector<uint8_t> newCalibration =
      Filled(kWholeCountCalibration, {{kCallDisplacementAt, Displacement(calibration + kCallEndAt, entry)},
                                      {kWholeCountStoreAt + 1, crt.delayCountOffset},
                                      {kWholeCountHighWordAt, highWord}});
  // The calibration's start stays as it is; the patch begins at its call's displacement.
  Add(plan, calibration + kCallDisplacementAt,
      std::vector<uint8_t>(newCalibration.begin() + kCallDisplacementAt, newCalibration.end()));
  Add(plan, delay,
      Filled(kWholeCountDelay, {{kWholeCountDelayCountAt, crt.delayCountOffset},
                                {kWholeCountHighWordOperandAt, 0},
                                {kWholeCountDelayCallAt, Displacement(delay + kWholeCountDelayCallEnd, loop)}}));
  Add(plan, loop, std::vector<uint8_t>(std::begin(kWholeCountDelayLoop), std::end(kWholeCountDelayLoop)));
}

// Whether System:offset (a DOS segment value) starts with MOV AX,00FFh.
bool SystemExitCodeAt(Examination& e, uint16_t systemSegment, uint16_t offset) {
  e.reader.Seek(static_cast<uint32_t>(e.target().headerBytes) + 16u * systemSegment + offset);
  return e.reader.Word() == kSystemExitBytes;
}

// The Delay-routine repair of a DOS program; a refusal when it is
// impossible. The new far jump goes where the old exit routine's far call
// went, less the MOV AX,00FFh in front of it: System:0113h in the stock units.
const char* AddDelayRoutinePatchesDos(RepairPlan& plan, Examination& e, const CrtLocation& crt) {
  if (!crt.delayCountFound) return kNoDelayCountLine;
  e.reader.Seek(static_cast<uint32_t>(crt.crtBase + kExitCallOffsetAt));
  const auto exitCode = static_cast<uint16_t>(e.reader.Word() - kExitCallBehindCode);
  const uint16_t sysSeg = e.reader.Word();
  e.tables.segments.count = 0;  // rebuilt at its next use
  const uint32_t unitOffset = static_cast<uint32_t>(crt.crtBase - crt.crtSegStart);
  const uint32_t callSite = (unitOffset + kExitCallSegmentAt) & 0xFFFF;
  RelocLookup entry = FindRelocEntry(e.target(), (static_cast<uint32_t>(crt.crtSegment) << 16) | callSite);
  // An unpacked program's table may name the same place from another segment.
  if (!entry.found) entry = FindRelocSite(e.target(), static_cast<uint32_t>(crt.crtSegment) * 16 + callSite);
  // The entry is moved to the far jump's segment word, in the entry's own segment.
  const int64_t jumpSite = int64_t{crt.crtSegment} * 16 + unitOffset + kExitJumpSegmentAt - (entry.entry >> 16) * 16;
  if (!entry.found || jumpSite < 0 || jumpSite > 0xFFFF) return kNoRelocationLine;
  Add(plan, entry.fileAddress, WordBytes(static_cast<uint16_t>(jumpSite)));
  if (!SystemExitCodeAt(e, sysSeg, exitCode)) return kNoSystemUnitLine;
  AddWholeCountPatches(plan, crt, exitCode, sysSeg);
  return nullptr;
}

// Replaces the earlier Delay repair of a DOS unit: its far jump (and the
// relocation entry, already moved to the jump) stay; the rest becomes the
// repair that holds at any speed.
const char* AddRenewalPatchesDos(RepairPlan& plan, Examination& e, const CrtLocation& crt) {
  e.reader.Seek(static_cast<uint32_t>(crt.crtBase + kExitJumpOffsetAt));
  const uint16_t exitCode = e.reader.Word();
  const uint16_t sysSeg = e.reader.Word();
  if (!SystemExitCodeAt(e, sysSeg, exitCode)) return kNoSystemUnitLine;
  AddWholeCountPatches(plan, crt, exitCode, sysSeg);
  return nullptr;
}

// The Delay-routine repair of an NE program: the loader fills the new far
// jump's pointer once the exit call's relocation record names the jump's
// operand as its site; a refusal when that record is missing.
const char* AddDelayRoutinePatchesNe(RepairPlan& plan, Examination& e, const CrtLocation& crt) {
  const uint32_t unitOffset = static_cast<uint32_t>(crt.crtBase - crt.crtSegStart);
  NeRelocRecord record{};
  uint32_t position = 0;
  if (!FindSegmentReloc(e, crt.crtSegment, unitOffset + kExitCallPointerAtNe, record, position)) {
    return kNoRelocationLine;
  }
  Add(plan, crt.crtBase, std::vector<uint8_t>(std::begin(kRepairedExitRoutineNe), std::end(kRepairedExitRoutineNe)));
  Add(plan, crt.delayLoopAddress, NewDelayLoop(crt));
  Add(plan, static_cast<int32_t>(position + kRelocSiteAt), WordBytes(static_cast<uint16_t>(unitOffset + kExitJumpOffsetAt)));
  return nullptr;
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

bool AdvisesDelayRepair(const RepairAdvice& advice) {
  return advice.repair == AdvisedRepair::kDelayRoutine || advice.repair == AdvisedRepair::kRenewDelayRoutine;
}

RepairPlan PlanCrtRepair(Examination& e, const CrtLocation& crt, bool patchDelay, uint16_t newDivisor) {
  RepairPlan plan;
  plan.monitorAddress = crt.crtBase;
  if (newDivisor == crt.divisor && !patchDelay) {
    plan.nothingToPatch = true;
    return plan;
  }
  const bool dos = e.target().ExeKind == kKindDos;
  // The DOS Delay repair rewrites the calibration, its divisor included.
  if (newDivisor != crt.divisor && !(patchDelay && dos)) Add(plan, crt.divisorAddress, WordBytes(newDivisor));
  if (patchDelay) {
    if (dos) {
      plan.refusal = crt.renewable ? AddRenewalPatchesDos(plan, e, crt) : AddDelayRoutinePatchesDos(plan, e, crt);
    } else {
      plan.refusal = AddDelayRoutinePatchesNe(plan, e, crt);
    }
  }
  return plan;
}

BruteFindings FindBruteCalibrations(Analysis& a) {
  BruteFindings f;
  const TargetValues& target = a.target();
  f.self = IsSelf(a);
  if (f.self) return f;
  {
    const MatchTraceScope trace(a, f.countTrace);
    f.count = CountPattern(a, target.headerBytes, target.imageSize, PatternView(kCalibration));
  }
  if (f.count == 0) return f;
  // The match list holds the first occurrences; any beyond it are found
  // again from the last recorded one, so that every divisor is patched.
  f.calibrations.assign(a.matchList.begin(), a.matchList.begin() + std::min<int32_t>(f.count, kMatchListSize));
  const int32_t end = target.headerBytes + target.imageSize;
  int32_t address = 0;
  const MatchTraceScope trace(a, f.moreTrace);
  while (static_cast<int32_t>(f.calibrations.size()) < f.count &&
         SearchPattern(a, f.calibrations.back() + 1, end - (f.calibrations.back() + 1), PatternView(kCalibration),
                       address)) {
    f.calibrations.push_back(address);
  }
  return f;
}

RepairPlan PlanBruteRepair(const BruteFindings& f, uint16_t newDivisor) {
  RepairPlan plan;
  if (f.calibrations.empty()) {
    plan.nothingToPatch = true;
    return plan;
  }
  plan.monitorAddress = f.calibrations.front();
  for (const int32_t at : f.calibrations) Add(plan, at + kDivisorAt, WordBytes(newDivisor));
  return plan;
}

RepairPlan PlanBytes(int32_t address, std::vector<uint8_t> bytes) {
  RepairPlan plan;
  plan.monitorAddress = address;
  Add(plan, address, std::move(bytes));
  return plan;
}

void ApplyPatches(const RepairPlan& plan, int64_t start, uint8_t* block, size_t count) {
  const int64_t end = start + static_cast<int64_t>(count);
  for (const PatchRecord& record : plan.patches) {
    if (record.patchAddress < 0) continue;
    const int64_t from = std::max<int64_t>(record.patchAddress, start);
    const int64_t to = std::min<int64_t>(record.patchAddress + static_cast<int64_t>(record.patchBytes.size()), end);
    for (int64_t p = from; p < to; ++p) {
      block[p - start] = record.patchBytes[static_cast<size_t>(p - record.patchAddress)];
    }
  }
}

}  // namespace veltron
