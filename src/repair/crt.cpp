#include "repair/crt.h"

#include <cstring>

#include "driver/open.h"
#include "driver/options.h"
#include "driver/startup.h"
#include "driver/target.h"
#include "exe/nereloc.h"
#include "exe/segments.h"
#include "repair/identify.h"
#include "repair/repair.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/console.h"
#include "support/format.h"

namespace veltron {

CrtLocation crtLocation;

namespace {

constexpr int32_t kFarCallLength = 5;

// The texts of the analysis and the verdicts.
constexpr char kSeveralCalibrationsText[] = " occurances of possibly faulty delay init in file detected";
constexpr char kOnlyOriginalText[] = " This program can analyze only BP7-Files with original CRT-Unit";
constexpr char kNoCrtAtAllText[] = ", No CRT";
constexpr char kNoOriginalCrtText[] = "No Original CRT detected";
constexpr char kNotText[] = " No";
constexpr char kOriginalText[] = " Original ";
constexpr char kDpmiText[] = "DPMI-";
constexpr char kCrtText[] = "CRT";
constexpr char kDelayNotCalledText[] = ", No Call to Delay function detected";
constexpr char kDelayCalledText[] = ", Programm uses Delay-Function";
constexpr char kDivisorAtText[] = ", Divisor at";
constexpr char kAlreadyPatchedText[] = " This program is already patched";
constexpr char kOverflowText[] = " Overflow on Pentium II/III/Athlon will occur with ";
constexpr char kK62Text[] = ", K6-2: ";
constexpr char kMhzText[] = " MHz";
constexpr char kLoopChangedText[] = " Delayloop has been changed";
constexpr char kRepairedVerdict[] = " Zep-CRT-Patch V1.2";
constexpr char kZepVerdict[] = " Zep-CRT";
constexpr char kNoCrtVerdict[] = " No CRT";
constexpr char kUnknownVerdict[] = " unknown CRT";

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

void AnalyseDosCrt() {
  crtLocation = CrtLocation{};
  if (selfRecognised) return;
  const int32_t n = CountPattern(target.headerBytes, target.imageSize, kCalibrationHead);
  if (n > 1) {
    EndReportLine();
    WriteText(" " + DecimalText(n) + kSeveralCalibrationsText);
    EndReportLine();
    WriteText(kOnlyOriginalText);
    EndReportLine();
  }
  if (n >= 1) {
    BuildSegmentList();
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
        ReportCrtKind(runOptions.offerPatch);
        return;
      }
    }
  }
  if (n == 0) {
    WriteText(kNoCrtAtAllText);
  } else {
    WriteText(kNoOriginalCrtText);
    EndReportLine();
  }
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
  if (ne) {
    c.crtBase = c.initAddress - kCrtInitOffset;
    c.searchStart = c.initAddress + kSearchFromInitNe;
  } else {
    c.crtSegStart = c.crtBase;
    c.initAddress = c.crtBase + kCrtInitOffset;
    c.searchStart = c.initAddress + kSearchFromInitDos;
  }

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
  EndReportLine();

  // The calibration's near call reaches the delay loop; like the processor,
  // the target offset wraps within the unit's segment.
  SeekTarget(static_cast<uint32_t>(c.calibrationAddress + kCallDisplacementAt));
  const uint16_t displacement = ReadTargetWord();
  const uint16_t loopOffset =
      static_cast<uint16_t>(c.calibrationAddress - c.crtSegStart + kCallEndAt + displacement);
  c.delayLoopAddress = c.crtSegStart + loopOffset;
  c.delayAddress = c.delayLoopAddress - kDelayBeforeLoop;
  const uint16_t delayOffset = static_cast<uint16_t>(c.delayAddress - c.crtSegStart);

  c.delayLoopOk = MatchAt(c.delayLoopAddress, kDelayLoop);
  c.delayProcOk = MatchAt(c.delayAddress, kDelayProcedure);
  c.genuineCrt = c.delayLoopOk && c.exitRoutineOk && c.delayProcOk;
  if (!c.genuineCrt) WriteText(kNotText);
  WriteText(kOriginalText);
  if (ne) WriteText(kDpmiText);
  WriteText(kCrtText);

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
    WriteText(c.delayUsed == 0 ? kDelayNotCalledText : kDelayCalledText);
  }

  WriteText(kDivisorAtText);
  WriteText(PadLeft(Hex4(static_cast<uint16_t>(c.divisorAddress - c.searchStart)), 5));
  WriteText(": " + DecimalPadded(c.divisor, 5));
  EndReportLine();
  if (!c.divisorIs55) {
    WriteText(kAlreadyPatchedText);
    EndReportLine();
  }
  if (c.delayLoopOk) {
    WriteText(kOverflowText + DecimalText(PentiumOverflowRate(c.divisor)) + kMhzText + kK62Text +
              DecimalText(K62OverflowRate(c.divisor)) + kMhzText);
  } else {
    WriteText(kLoopChangedText);
  }
  EndReportLine();

  if (c.exitRoutineOk) c.crtState |= kCrtExitRoutineOk;
  if (c.calibrationAtPlace) c.crtState |= kCrtCalibrationAtPlace;
  if (c.delayLoopOk) c.crtState |= kCrtDelayLoopOk;
  if (c.delayProcOk) c.crtState |= kCrtDelayProcOk;
  if (c.divisorIs55) c.crtState |= kCrtDivisorIs55;
}

void ReportCrtKind(bool offer) {
  const uint16_t state = crtLocation.crtState;
  if (state == kCrtRepairedByUs) {
    WriteText(kRepairedVerdict);
  } else if (state >= kCrtZep) {
    WriteText(kZepVerdict);
  } else if ((state & kCrtAnalysed) == 0) {
    WriteText(kNoCrtVerdict);
  } else if (state == kCrtAnalysed) {
    WriteText(kUnknownVerdict);
  } else if (offer) {
    RepairDialogue();
  }
}

}  // namespace veltron
