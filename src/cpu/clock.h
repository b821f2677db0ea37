// Processor clock measurement at start-up, and the start-up run of the
// runtime's delay calibration loop that the overflow prediction needs.
#pragma once

#include <cstdint>

namespace veltron {

// Results of RunClockProbe, kept for the whole run.
extern bool tscUsable;
extern double tscRate;  // time-stamp counts per second, set only when tscUsable

void RunClockProbe();

// The runtime's calibration loop run once against the BIOS tick.
uint32_t MeasureDelayCalibrationCount();

// tscRate * 55 * 65536 / count / 1e6, rounded half away from zero.
int64_t PredictOverflowRate(double rate, uint32_t calibrationCount);

}  // namespace veltron
