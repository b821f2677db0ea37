// The CRT unit and its delay calibration.
#pragma once

#include <cstdint>

namespace veltron {

// The findings for the current target; set afresh by each analysis.
struct CrtLocation {
  bool crtFound = false;
  int32_t crtBase = 0;             // file address of the unit's offset 0
  int32_t crtSegStart = 0;         // file address of the unit's segment
  uint16_t crtSegment = 0;         // DOS: segment value; NE: segment number
  int32_t initAddress = 0;
  int32_t searchStart = 0;
  int32_t calibrationAddress = 0;  // where the calibration search ended
  int32_t divisorAddress = 0;
  uint16_t divisor = 0;
  int32_t delayLoopAddress = 0;
  int32_t delayAddress = 0;
  uint16_t delayUsed = 0;          // 0: nothing refers to Delay
  bool calibrationAtPlace = false;
  bool exitRoutineOk = false;
  bool patchMarkFound = false;
  bool delayLoopOk = false;
  bool delayProcOk = false;
  bool genuineCrt = false;
  bool divisorIs55 = false;
  uint16_t crtState = 0;
};
extern CrtLocation crtLocation;

// DOS programs of Borland Pascal 7: counts the calibrations, follows the
// entry far calls to the CRT unit and analyses and reports it.
void AnalyseDosCrt();
// Compares the unit at crtLocation with the stock unit and writes the
// findings. DOS: from crtBase; NE: from crtSegStart, crtSegment and
// initAddress as the protected-mode search left them.
void AnalyseCrtUnit();
// The verdict for crtState, or the repair dialogue when offer is on.
void ReportCrtKind(bool offer);

// The clock rates (MHz) at which a calibration with this divisor overflows.
int64_t PentiumOverflowRate(uint16_t divisor);
int64_t K62OverflowRate(uint16_t divisor);

}  // namespace veltron
