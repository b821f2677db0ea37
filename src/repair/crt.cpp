#include "repair/crt.h"

#include <cstring>
#include <vector>

#include "exe/nereloc.h"
#include "exe/segments.h"
#include "repair/identify.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

// Rounds divisor x numerator / denominator, halves away from zero.
int64_t Predict(uint16_t divisor, OverflowFactor factor) {
  const int64_t product = static_cast<int64_t>(divisor) * factor.numerator;
  return (2 * product + factor.denominator) / (2 * factor.denominator);
}

// References to Delay in NE programs: an internal relocation of a code
// segment that reaches the routine. A relocation list that cannot be read
// (-1) counts as a reference, so the advice keeps Delay working.
uint16_t NeDelayReference(Analysis& a, uint16_t segmentNumber, uint16_t offset) {
  const int32_t found = FindNeRelocation(a.exam, kRelocInternal, segmentNumber, offset);
  if (found < 0 || found > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(found);
}

// Whether System:offset (a DOS segment value) holds MOV AX,00FFh; only
// bytes inside the file are read.
bool HoldsSystemExitCode(Analysis& a, uint16_t systemSegment, uint16_t offset) {
  const TargetValues& target = a.target();
  const int64_t address = static_cast<int64_t>(target.headerBytes) + 16LL * systemSegment + offset;
  if (address < 0 || address + static_cast<int64_t>(sizeof kSystemExitCodeBytes) > target.fileSize) return false;
  uint8_t bytes[sizeof kSystemExitCodeBytes];
  return a.reader().PeekAll(address, bytes, sizeof bytes) &&
         std::memcmp(bytes, kSystemExitCodeBytes, sizeof bytes) == 0;
}

// The DOS exit routine in the stock form or repaired form (pattern), where
// a System unit found behind a prefix lets the far pointer name its exit
// code elsewhere: the pointer at pointerAt, its offset less behind the
// exit code.
// An error left pending by the analysis before stays pending.
bool ExitRoutineWithOwnTarget(Analysis& a, int32_t crtBase, PatternView pattern, int32_t pointerAt,
                              uint16_t behind) {
  if (a.systemStartOffset == 0 || !MatchAt(a, crtBase, pattern)) return false;
  // A pointer cut off by the end of the file reads as 0 where it is missing.
  uint8_t pointer[4];
  a.reader().Peek(static_cast<uint32_t>(crtBase + pointerAt), pointer, sizeof pointer);
  const uint16_t offset = LittleWord(pointer, 0);
  const uint16_t segment = LittleWord(pointer, 2);
  return HoldsSystemExitCode(a, segment, static_cast<uint16_t>(offset - behind));
}

uint16_t ViewWord(Analysis& a, int64_t address) {
  uint8_t bytes[2];
  a.reader().Peek(address, bytes, sizeof bytes);
  return LittleWord(bytes, 0);
}

// The file address a near transfer reaches: the displacement at
// displacementAt, counted from end, wraps within the unit's segment.
int32_t NearTarget(Analysis& a, const CrtLocation& c, int32_t displacementAt, int32_t end) {
  const auto offset = static_cast<uint16_t>(end - c.crtSegStart + ViewWord(a, displacementAt));
  return c.crtSegStart + offset;
}

// Whether [from, to) holds alignment fillers and nothing else.
bool OnlyFillers(Analysis& a, int64_t from, int64_t to) {
  while (from < to) {
    bool filler = false;
    for (const PatternView f : kDelayFillers) {
      if (from + static_cast<int64_t>(f.size()) <= to && BytesMatch(a.reader(), from, f)) {
        from += static_cast<int64_t>(f.size());
        filler = true;
        break;
      }
    }
    if (!filler) return false;
  }
  return true;
}

// Delay with its near call to the delay loop at loop, at address.
bool DelayAt(Analysis& a, const CrtLocation& c, int32_t address, int32_t loop) {
  const std::vector<uint8_t> pattern = Filled(kDelayProcedure, {{kDelayCallDisplacementAt, 0xFFFF}});
  return BytesMatch(a.reader(), address, pattern) &&
         NearTarget(a, c, address + kDelayCallDisplacementAt, address + kDelayCallEndAt) == loop;
}

// Finds Delay, the procedure before the delay loop: in the stock unit it
// ends where the loop begins (compared as the report traces it when traced);
// rebuilt runtimes put alignment fillers between the two.
void FindDelay(Analysis& a, CrtLocation& c, bool traced) {
  const int32_t loop = c.delayLoopAddress;
  c.delayAddress = loop - kDelayBeforeLoop;
  if (traced) {
    const MatchTraceScope delayTrace(a, c.delayTrace);
    c.delayLoopOk = MatchAt(a, loop, kDelayLoop);
    c.delayProcOk = MatchAt(a, c.delayAddress, kDelayProcedure);
  } else {
    c.delayProcOk = BytesMatch(a.reader(), c.delayAddress, kDelayProcedure);
  }
  for (int32_t gap = 1; !c.delayProcOk && gap <= kMaxDelayFiller; ++gap) {
    const int32_t candidate = loop - gap - kDelayBeforeLoop;
    if (!OnlyFillers(a, loop - gap, loop) || !DelayAt(a, c, candidate, loop)) continue;
    c.delayAddress = candidate;
    c.delayProcOk = true;
    if (traced) {
      // The comparison as it succeeded, with the call's own displacement.
      const std::vector<uint8_t> pattern =
          Filled(kDelayProcedure, {{kDelayCallDisplacementAt, ViewWord(a, candidate + kDelayCallDisplacementAt)}});
      const MatchTraceScope delayTrace(a, c.delayTrace);
      MatchAt(a, candidate, pattern);
    }
  }
  // The delay count: Delay's MOV AX,[..] and the calibration's store behind the DIV.
  const uint16_t loaded = ViewWord(a, c.delayAddress + kDelayCountLoadAt + 1);
  uint8_t store = 0;
  a.reader().PeekByte(c.calibrationAddress + kDelayCountStoreAt, store);
  c.delayCountFound = c.delayProcOk && store == kStoreDelayCount &&
                      ViewWord(a, c.calibrationAddress + kDelayCountStoreAt + 1) == loaded;
  c.delayCountOffset = loaded;
}

// The delay loop the calibration's near call reaches.
void FindDelayLoop(Analysis& a, CrtLocation& c) {
  c.delayLoopAddress = NearTarget(a, c, c.calibrationAddress + kCallDisplacementAt, c.calibrationAddress + kCallEndAt);
}

// A DOS unit repaired so that it holds at any speed: every piece of that
// repair in its place. Nothing is traced or left pending.
bool FindWholeCountRepair(Analysis& a, CrtLocation& c) {
  Reader& r = a.reader();
  const int32_t calibration = c.searchStart + kCalibrationFromSearch;
  if (!BytesMatch(r, calibration, kWholeCountCalibration) || !BytesMatch(r, c.crtBase, kWholeCountExitRoutine)) {
    return false;
  }
  const int32_t entry = c.crtBase + kWholeCountEntryOffset;
  if (NearTarget(a, c, calibration + kCallDisplacementAt, calibration + kCallEndAt) != entry) return false;
  const int32_t loop = NearTarget(a, c, c.crtBase + kWholeCountEntryJumpAt, c.crtBase + kWholeCountEntryJumpEnd);
  const int32_t delay = c.crtSegStart + static_cast<uint16_t>(ViewWord(a, calibration + kWholeCountHighWordAt) -
                                                              kWholeCountHighWordOperandAt);
  if (!BytesMatch(r, loop, kWholeCountDelayLoop) || !BytesMatch(r, delay, kWholeCountDelay) ||
      NearTarget(a, c, delay + kWholeCountDelayCallAt, delay + kWholeCountDelayCallEnd) != loop) {
    return false;
  }
  c.calibrationAddress = calibration;
  c.delayLoopAddress = loop;
  c.delayAddress = delay;
  c.delayCountOffset = ViewWord(a, calibration + kWholeCountStoreAt + 1);
  c.delayCountFound = true;
  return true;
}

// The unit carries the earlier Delay repair: what replacing it needs (the
// loop as that repair left it, Delay, the delay count, the divisor), found
// without a trace.
void FindSlowerLoopRepair(Analysis& a, CrtLocation& c) {
  FindDelayLoop(a, c);
  FindDelay(a, c, false);
  c.divisorAddress = c.calibrationAddress + kDivisorAt;
  c.divisor = ViewWord(a, c.divisorAddress);
  c.renewable =
      !c.ne && BytesMatch(a.reader(), c.delayLoopAddress, kSlowerDelayLoop) && c.delayProcOk && c.delayCountFound;
}

}  // namespace

int64_t PentiumOverflowRate(uint16_t divisor) { return Predict(divisor, kPentiumFactor); }
int64_t K62OverflowRate(uint16_t divisor) { return Predict(divisor, kK62Factor); }

OverflowPrediction PredictOverflow(const CrtLocation& crt) {
  OverflowPrediction p;
  int64_t factor = 1;
  switch (crt.repairForm) {
    case DelayRepairForm::kWholeCount: p.kind = OverflowPrediction::Kind::kNever; return p;
    case DelayRepairForm::kSlowerLoop: factor = kSlowerLoopFactor; break;
    case DelayRepairForm::kNone:
      // The stock delay loop behind a calibration read at its place.
      if (!crt.calibrationAtPlace || crt.patchMarkFound || !crt.delayLoopOk) return p;
      break;
  }
  p.kind = OverflowPrediction::Kind::kAt;
  p.pentium = factor * PentiumOverflowRate(crt.divisor);
  p.k62 = factor * K62OverflowRate(crt.divisor);
  return p;
}

DosCrtFindings AnalyseDosCrt(Analysis& a) {
  DosCrtFindings f;
  const TargetValues& target = a.target();
  Reader& r = a.reader();
  CrtLocation& crtLocation = a.crt;
  crtLocation = CrtLocation{};
  if (a.selfRecognised) return f;
  f.searched = true;
  {
    const MatchTraceScope trace(a, f.countTrace);
    f.calibrations = CountPattern(a, target.headerBytes, target.imageSize, kCalibrationHead);
  }
  if (f.calibrations < 1) return f;
  BuildSegmentList(a.exam);
  const MatchTraceScope trace(a, f.chainTrace);
  // The entry point starts with one far call per unit initialisation.
  for (int64_t call = static_cast<uint32_t>(target.dosEntryAddress);; call += kFarCallLength) {
    crtLocation.crtState = 0;
    r.Seek(static_cast<uint32_t>(call));
    if (r.Byte() != kFarCall) break;
    const uint32_t pointer = r.Dword();
    if ((pointer & 0xFFFF) != kCrtInitOffset) continue;
    const uint16_t segment = static_cast<uint16_t>(pointer >> 16);
    crtLocation.crtBase = static_cast<int32_t>(segment) * 16 + target.headerBytes;
    crtLocation.crtSegment = segment;
    crtLocation.crtFound = MatchAt(a, crtLocation.crtBase + kCrtInitOffset, kCrtInitDos);
    if (crtLocation.crtFound) {
      AnalyseCrtUnit(a);
      f.unitAnalysed = true;
      return f;
    }
  }
  return f;
}

void AnalyseCrtUnit(Analysis& a) {
  CrtLocation& c = a.crt;
  Reader& r = a.reader();
  const bool ne = a.target().ExeKind == kKindNe;
  c.crtState = kCrtAnalysed;
  c.genuineCrt = false;
  c.patchMarkFound = false;
  c.delayLoopOk = false;
  c.delayProcOk = false;
  c.divisorIs55 = false;
  c.delayUsed = 0;
  c.ne = ne;
  c.repairForm = DelayRepairForm::kNone;
  c.delayCountFound = false;
  c.renewable = false;
  c.unitTrace.clear();
  c.delayTrace.clear();
  if (ne) {
    c.crtBase = c.initAddress - kCrtInitOffset;
    c.searchStart = c.initAddress + kSearchFromInitNe;
  } else {
    c.crtSegStart = c.crtBase;
    c.initAddress = c.crtBase + kCrtInitOffset;
    c.searchStart = c.initAddress + kSearchFromInitDos;
  }

  MatchTraceScope unitTrace(a, c.unitTrace);
  const bool found = SearchPattern(a, c.searchStart, kCalibrationSearchRange, kCalibration, c.calibrationAddress);
  c.calibrationAtPlace = found && c.calibrationAddress - c.searchStart == kCalibrationFromSearch;
  c.exitRoutineOk = MatchAt(a, c.crtBase, ne ? PatternView(kExitRoutineNe) : PatternView(kExitRoutineDos));
  if (!ne && !c.exitRoutineOk) {
    c.exitRoutineOk =
        ExitRoutineWithOwnTarget(a, c.crtBase, kExitRoutineDosAnyCall, kExitCallOffsetAt, kExitCallBehindCode);
  }
  if (c.calibrationAtPlace) {
    c.patchMarkFound =
        MatchAt(a, c.crtBase, ne ? PatternView(kRepairedExitRoutineNe) : PatternView(kRepairedExitRoutineDos));
    if (!ne && !c.patchMarkFound) {
      c.patchMarkFound = ExitRoutineWithOwnTarget(a, c.crtBase, kRepairedExitRoutineDosAnyJump, kExitJumpOffsetAt, 0);
    }
  }
  if (!c.calibrationAtPlace) {
    if (!ne && FindWholeCountRepair(a, c)) {
      c.repairForm = DelayRepairForm::kWholeCount;
      c.crtState = kCrtRepairedByUs;
      return;
    }
    int32_t zepAddress = 0;
    if (SearchPattern(a, c.initAddress, kCalibrationSearchRange, kZepCalibration, zepAddress)) c.crtState |= kCrtZep;
    return;
  }
  if (c.patchMarkFound) {
    c.repairForm = DelayRepairForm::kSlowerLoop;
    c.crtState = kCrtRepairedByUs;
    FindSlowerLoopRepair(a, c);
    return;
  }

  // The calibration's near call reaches the delay loop; like the processor,
  // the target offset wraps within the unit's segment. The read through
  // the reader leaves its error pending as it always did.
  r.Seek(static_cast<uint32_t>(c.calibrationAddress + kCallDisplacementAt));
  r.Word();
  FindDelayLoop(a, c);
  FindDelay(a, c, true);
  const uint16_t delayOffset = static_cast<uint16_t>(c.delayAddress - c.crtSegStart);
  c.genuineCrt = c.delayLoopOk && c.exitRoutineOk && c.delayProcOk;

  c.divisorAddress = c.calibrationAddress + kDivisorAt;
  r.Seek(static_cast<uint32_t>(c.divisorAddress));
  c.divisor = r.Word();
  c.divisorIs55 = c.divisor == kStockDivisor;

  if (c.delayProcOk) {
    if (ne) {
      c.delayUsed = NeDelayReference(a, c.crtSegment, delayOffset);
    } else {
      const uint32_t delayPointer = (static_cast<uint32_t>(c.crtSegment) << 16) | delayOffset;
      c.delayUsed = static_cast<uint16_t>(FindFarReference(a.exam, delayPointer));
    }
  }

  if (c.exitRoutineOk) c.crtState |= kCrtExitRoutineOk;
  if (c.calibrationAtPlace) c.crtState |= kCrtCalibrationAtPlace;
  if (c.delayLoopOk) c.crtState |= kCrtDelayLoopOk;
  if (c.delayProcOk) c.crtState |= kCrtDelayProcOk;
  if (c.divisorIs55) c.crtState |= kCrtDivisorIs55;
}

CrtKind KindOfCrt(const CrtLocation& crt) {
  const uint16_t state = crt.crtState;
  if (state == kCrtRepairedByUs) {
    return crt.repairForm == DelayRepairForm::kWholeCount ? CrtKind::kRepairedWholeCount : CrtKind::kRepaired;
  }
  if (state >= kCrtZep) return CrtKind::kZep;
  if ((state & kCrtAnalysed) == 0) return CrtKind::kNoCrt;
  if (state == kCrtAnalysed) return CrtKind::kUnknown;
  return CrtKind::kOriginal;
}

}  // namespace veltron
