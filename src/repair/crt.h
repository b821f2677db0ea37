// The CRT unit and its delay calibration.
#pragma once

#include <cstdint>

namespace veltron {

struct CrtLocation {
  bool crtFound = false;
  int32_t crtBase = 0;
  int32_t crtSegStart = 0;
  uint16_t crtSegment = 0;
  int32_t initAddress = 0;
  int32_t searchStart = 0;
  int32_t calibrationAddress = 0;
  int32_t divisorAddress = 0;
  uint16_t divisor = 0;
  int32_t delayLoopAddress = 0;
  int32_t delayAddress = 0;
  uint16_t delayUsed = 0;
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

void AnalyseDosCrt();
void AnalyseCrtUnit();
void ReportCrtKind(bool offer);

}  // namespace veltron
