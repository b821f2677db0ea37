#include "cpu/clock.h"

#include <cmath>

namespace veltron {

bool tscUsable = false;
double tscRate = 0.0;

void RunClockProbe() {}

uint32_t MeasureDelayCalibrationCount() { return 0; }

int64_t PredictOverflowRate(double rate, uint32_t calibrationCount) {
  if (calibrationCount == 0) return 0;
  const double mhz = rate * 55.0 * 65536.0 / static_cast<double>(calibrationCount) / 1000000.0;
  return static_cast<int64_t>(std::round(mhz));
}

}  // namespace veltron
