// The CRT unit and its delay calibration.
#pragma once

#include <cstdint>

#include "repair/analysis.h"
#include "repair/findings.h"

namespace veltron {

// DOS programs of Borland Pascal 7: counts the calibrations and follows the
// entry far calls to the CRT unit, which it analyses into the analysis's crt.
DosCrtFindings AnalyseDosCrt(Analysis& analysis);
// Compares the unit at the analysis's crt with the stock unit. DOS: from
// crtBase; NE: from crtSegStart, crtSegment and initAddress as the
// protected-mode search left them.
void AnalyseCrtUnit(Analysis& analysis);

// The clock rates (MHz) at which a calibration with this divisor overflows.
int64_t PentiumOverflowRate(uint16_t divisor);
int64_t K62OverflowRate(uint16_t divisor);

// When an analysed unit's calibration overflows: at the clock rates given,
// never (the repair that holds at any speed), or not known (a delay loop
// or unit we do not know).
struct OverflowPrediction {
  enum class Kind { kUnknown, kAt, kNever } kind = Kind::kUnknown;
  int64_t pentium = 0;  // MHz
  int64_t k62 = 0;
};
OverflowPrediction PredictOverflow(const CrtLocation& crt);

}  // namespace veltron
