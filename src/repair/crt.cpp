#include "repair/crt.h"

#include <cstring>

#include "exe/nereloc.h"
#include "exe/segments.h"
#include "repair/identify.h"
#include "repair/repair.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

CrtLocation crtLocation;

namespace {

// Rounds divisor x numerator / denominator, halves away from zero.
int64_t Predict(uint16_t divisor, OverflowFactor factor) {
  const int64_t product = static_cast<int64_t>(divisor) * factor.numerator;
  return (2 * product + factor.denominator) / (2 * factor.denominator);
}

// References to Delay in NE programs: an internal relocation of a code
// segment that reaches the routine. A relocation list that cannot be read
// (-1) counts as a reference, so the advice keeps Delay working.
uint16_t NeDelayReference(uint16_t segmentNumber, uint16_t offset) {
  const int32_t found = FindNeRelocation(kRelocInternal, segmentNumber, offset);
  if (found < 0 || found > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(found);
}

// Whether System:offset (a DOS segment value) holds MOV AX,00FFh; only
// bytes inside the file are read.
bool HoldsSystemExitCode(uint16_t systemSegment, uint16_t offset) {
  const int64_t address = static_cast<int64_t>(target.headerBytes) + 16LL * systemSegment + offset;
  if (address < 0 || address + static_cast<int64_t>(sizeof kSystemExitCodeBytes) > target.fileSize) return false;
  uint8_t bytes[sizeof kSystemExitCodeBytes];
  return TargetView().ReadAll(address, bytes, sizeof bytes) &&
         std::memcmp(bytes, kSystemExitCodeBytes, sizeof bytes) == 0;
}

// The DOS exit routine in the stock form or repaired form (pattern), where
// a System unit found behind a prefix lets the far pointer name its exit
// code elsewhere: the pointer at pointerAt, its offset less behind the
// exit code.
// An error left pending by the analysis before stays pending.
bool ExitRoutineWithOwnTarget(int32_t crtBase, PatternView pattern, int32_t pointerAt, uint16_t behind) {
  if (systemStartOffset == 0 || !MatchAt(crtBase, pattern)) return false;
  // A pointer cut off by the end of the file reads as 0 where it is missing.
  uint8_t pointer[4];
  TargetView().Read(static_cast<uint32_t>(crtBase + pointerAt), pointer, sizeof pointer);
  const uint16_t offset = LittleWord(pointer, 0);
  const uint16_t segment = LittleWord(pointer, 2);
  return HoldsSystemExitCode(segment, static_cast<uint16_t>(offset - behind));
}

}  // namespace

int64_t PentiumOverflowRate(uint16_t divisor) { return Predict(divisor, kPentiumFactor); }
int64_t K62OverflowRate(uint16_t divisor) { return Predict(divisor, kK62Factor); }

DosCrtFindings AnalyseDosCrt() {
  DosCrtFindings f;
  crtLocation = CrtLocation{};
  if (selfRecognised) return f;
  f.searched = true;
  {
    const MatchTraceScope trace(f.countTrace);
    f.calibrations = CountPattern(target.headerBytes, target.imageSize, kCalibrationHead);
  }
  if (f.calibrations < 1) return f;
  BuildSegmentList();
  const MatchTraceScope trace(f.chainTrace);
  // The entry point starts with one far call per unit initialisation.
  for (int64_t call = static_cast<uint32_t>(target.dosEntryAddress);; call += kFarCallLength) {
    crtLocation.crtState = 0;
    SeekTarget(static_cast<uint32_t>(call));
    if (ReadTargetByte() != kFarCall) break;
    const uint32_t pointer = ReadTargetDword();
    if ((pointer & 0xFFFF) != kCrtInitOffset) continue;
    const uint16_t segment = static_cast<uint16_t>(pointer >> 16);
    crtLocation.crtBase = static_cast<int32_t>(segment) * 16 + target.headerBytes;
    crtLocation.crtSegment = segment;
    crtLocation.crtFound = MatchAt(crtLocation.crtBase + kCrtInitOffset, kCrtInitDos);
    if (crtLocation.crtFound) {
      AnalyseCrtUnit();
      f.unitAnalysed = true;
      return f;
    }
  }
  return f;
}

void AnalyseCrtUnit() {
  CrtLocation& c = crtLocation;
  const bool ne = target.ExeKind == kKindNe;
  c.crtState = kCrtAnalysed;
  c.genuineCrt = false;
  c.patchMarkFound = false;
  c.delayLoopOk = false;
  c.delayProcOk = false;
  c.divisorIs55 = false;
  c.delayUsed = 0;
  c.ne = ne;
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

  MatchTraceScope unitTrace(c.unitTrace);
  const bool found = SearchPattern(c.searchStart, kCalibrationSearchRange, kCalibration, c.calibrationAddress);
  c.calibrationAtPlace = found && c.calibrationAddress - c.searchStart == kCalibrationFromSearch;
  c.exitRoutineOk = MatchAt(c.crtBase, ne ? PatternView(kExitRoutineNe) : PatternView(kExitRoutineDos));
  if (!ne && !c.exitRoutineOk) {
    c.exitRoutineOk = ExitRoutineWithOwnTarget(c.crtBase, kExitRoutineDosAnyCall, kExitCallOffsetAt, kExitCallBehindCode);
  }
  if (c.calibrationAtPlace) {
    c.patchMarkFound =
        MatchAt(c.crtBase, ne ? PatternView(kRepairedExitRoutineNe) : PatternView(kRepairedExitRoutineDos));
    if (!ne && !c.patchMarkFound) {
      c.patchMarkFound = ExitRoutineWithOwnTarget(c.crtBase, kRepairedExitRoutineDosAnyJump, kExitJumpOffsetAt, 0);
    }
  }
  if (!c.calibrationAtPlace) {
    int32_t zepAddress = 0;
    if (SearchPattern(c.initAddress, kCalibrationSearchRange, kZepCalibration, zepAddress)) c.crtState |= kCrtZep;
    return;
  }
  if (c.patchMarkFound) {
    c.crtState = kCrtRepairedByUs;
    return;
  }

  // The calibration's near call reaches the delay loop; like the processor,
  // the target offset wraps within the unit's segment.
  SeekTarget(static_cast<uint32_t>(c.calibrationAddress + kCallDisplacementAt));
  const uint16_t displacement = ReadTargetWord();
  const uint16_t loopOffset =
      static_cast<uint16_t>(c.calibrationAddress - c.crtSegStart + kCallEndAt + displacement);
  c.delayLoopAddress = c.crtSegStart + loopOffset;
  c.delayAddress = c.delayLoopAddress - kDelayBeforeLoop;
  const uint16_t delayOffset = static_cast<uint16_t>(c.delayAddress - c.crtSegStart);

  {
    const MatchTraceScope delayTrace(c.delayTrace);
    c.delayLoopOk = MatchAt(c.delayLoopAddress, kDelayLoop);
    c.delayProcOk = MatchAt(c.delayAddress, kDelayProcedure);
  }
  c.genuineCrt = c.delayLoopOk && c.exitRoutineOk && c.delayProcOk;

  c.divisorAddress = c.calibrationAddress + kDivisorAt;
  SeekTarget(static_cast<uint32_t>(c.divisorAddress));
  c.divisor = ReadTargetWord();
  c.divisorIs55 = c.divisor == kStockDivisor;

  if (c.delayProcOk) {
    if (ne) {
      c.delayUsed = NeDelayReference(c.crtSegment, delayOffset);
    } else {
      const uint32_t delayPointer = (static_cast<uint32_t>(c.crtSegment) << 16) | delayOffset;
      c.delayUsed = static_cast<uint16_t>(FindFarReference(delayPointer));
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
  if (state == kCrtRepairedByUs) return CrtKind::kRepaired;
  if (state >= kCrtZep) return CrtKind::kZep;
  if ((state & kCrtAnalysed) == 0) return CrtKind::kNoCrt;
  if (state == kCrtAnalysed) return CrtKind::kUnknown;
  return CrtKind::kOriginal;
}

}  // namespace veltron
