// Processor clock measurement at start-up, and the start-up run of the
// runtime's delay calibration loop that the overflow prediction needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltron {

// Results of RunClockProbe, kept for the whole run.
extern bool tscUsable;
extern double tscRate;  // time-stamp counts per second, set only when tscUsable

void RunClockProbe();

// The runtime's calibration loop run once against the BIOS tick.
uint32_t MeasureDelayCalibrationCount();

// The calibration count from the loop's best rate: the loop runs in short
// bursts timed by the time-stamp counter (tscRate must be measured), the
// fastest burst gives the passes per second of an undisturbed core, and the
// count is what that rate gives in one BIOS tick, plus the 27 of the start
// value. A busy machine takes the core away for some bursts, not for all.
uint32_t MeasureBurstCalibrationCount();

// The loop's passes per time-stamp count over a run of bursts: the best
// burst of at least minBursts, ended once budgetCounts have passed (or twice
// as many, when fewer bursts could run).
double BestLoopRate(uint32_t burstPasses, uint64_t budgetCounts, int minBursts);

// The calibration count for a rate in passes per time-stamp count.
uint32_t CalibrationCountFromRate(double passesPerCount, double rate);

// The start-up measurement: RunClockProbe, then the calibration count (from
// bursts when the time-stamp counter is usable, else the tick-long loop),
// both on one processor core, so that the probe's busy waits bring that
// core up to its working clock before the count. Answers the count.
uint32_t RunStartupMeasurement();

// tscRate * 55 * 65536 / count / 1e6, rounded half away from zero.
int64_t PredictOverflowRate(double rate, uint32_t calibrationCount);

// --- the measurement in detail ---------------------------------------------------

inline constexpr double TimerPeriod = 8.380953445200068e-7;    // seconds per timer count
inline constexpr double TickPeriod = 0.054925416498463164;     // seconds per BIOS tick
inline constexpr uint32_t TicksPerDay = 0x1800B0;              // BIOS ticks, midnight to midnight
inline constexpr double VirtualTimerUnit = 0.001;              // seconds per virtual-timer unit
inline constexpr uint32_t kCalibrationStart = 0xFFFFFFE4;      // the loop's first counter
inline constexpr uint32_t kBurstPasses = 1u << 16;             // loop passes of one timed burst
inline constexpr double kBurstBudgetSeconds = 0.15;            // how long the bursts run
inline constexpr int kMinimumBursts = 4;
inline constexpr size_t kMaximumBurstCores = 16;          // cores tried by the start-up measurement

enum class TimeBase : uint8_t { TimeStampCounter, VirtualTimer, TimerTicks };

struct ClockProbeState {
  TimeBase timeBase = TimeBase::TimerTicks;
  uint32_t vtdEntry = 0;          // segment:offset of the Virtual Timer Device, 0 when absent
  int32_t startTicks = 0;         // tick count (virtual timer: milliseconds) at the start
  uint64_t startTsc = 0;
  uint64_t stopTsc = 0;
  uint16_t settleReads = 4;       // control-port reads that end a timer-tick start
  int32_t countOverhead = 0;      // timer counts of an empty start/stop pair
  double secondsOverhead = 0.0;
  double coarseOverhead = 0.0;
};

extern ClockProbeState clockProbe;

// Back to the start values, tscUsable and tscRate included.
void ResetClockProbe();

// The timing operations, on the time base in clockProbe.timeBase.
void StartTiming();
double ElapsedSeconds();
int32_t ElapsedCounts();
// Timer-tick base only; in the time-stamp base it ends the run with
// "Not initialized for I/O" and exit code 5.
double CoarseElapsedSeconds();
double TscToSeconds(uint64_t value);

// The steps of RunClockProbe.
void MeasureTscRate();
void CalibrateTiming();

// INT 2Fh, AX = 1600h: AX, or 0 when it came back unchanged.
uint16_t WindowsModeCheck();

// Counts since the start from a latched (downward) counter, the ticks from
// the start to the first tick read and the ticks between the two reads:
// a tick still pending at the first read is added when the latched count
// had already passed it.
int32_t CountsFromLatch(uint16_t counter, int32_t ticksSinceStart, int32_t ticksBetweenReads);

// Counts per second from two counter readings one tick period apart.
double TscRateFromReadings(uint64_t first, uint64_t second);

// The calibration count from the counter the loop ended with.
uint32_t CalibrationCountFromCounter(uint32_t counter);

}  // namespace veltron
