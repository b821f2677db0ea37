#include "cpu/clock.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cpu/hardware.h"
#include "cpu/processor.h"
#include "console/console.h"

namespace veltron {

bool tscUsable = false;
double tscRate = 0.0;
ClockProbeState clockProbe;

namespace {

// The machine's timer interrupt runs for the lifetime of one of these; on
// the host the timer thread is joined when it ends.
struct DeviceSession {
  DeviceSession() { Hardware().startDevices(); }
  ~DeviceSession() { Hardware().stopDevices(); }
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
};

// A 64-bit counter value in floating point, from its two 32-bit halves.
double CounterAsReal(uint64_t value) {
  const auto low = static_cast<uint32_t>(value);
  const auto high = static_cast<uint32_t>(value >> 32);
  return static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
}

int32_t TickDifference(uint32_t later, int32_t earlier) {
  return static_cast<int32_t>(later - static_cast<uint32_t>(earlier));
}

void WaitForTickEdge() {
  const HardwareOps& hw = Hardware();
  const uint32_t first = hw.readTickCount();
  while (hw.readTickCount() == first) {
  }
}

// The timer-tick start: a fresh 65,536-count period begins at a tick edge.
void StartTimerTicks() {
  const HardwareOps& hw = Hardware();
  hw.writePort(kFloppyOutputPort, 0x0C);  // drive motors off, controller, DMA and interrupt on
  hw.enableInterrupts();
  WaitForTickEdge();
  hw.disableInterrupts();
  hw.writePort(kTimerControlPort, kTimerProgramCommand);
  hw.writePort(kTimerDataPort, 0x00);
  hw.writePort(kTimerDataPort, 0x00);
  hw.enableInterrupts();
  clockProbe.startTicks = static_cast<int32_t>(hw.readTickCount());
  for (uint16_t i = 0; i < clockProbe.settleReads; ++i) hw.readPort(kTimerControlPort);
}

}  // namespace

void ResetClockProbe() {
  clockProbe = ClockProbeState{};
  tscUsable = false;
  tscRate = 0.0;
}

uint16_t WindowsModeCheck() {
  const uint16_t ax = Hardware().windowsInstallationCheck();
  return ax == 0x1600 ? 0 : ax;
}

int32_t CountsFromLatch(uint16_t counter, int32_t ticksSinceStart, int32_t ticksBetweenReads) {
  int64_t counts = (static_cast<int64_t>(ticksSinceStart) + 1) * 65536 - counter;
  if (ticksBetweenReads > 0 && counter >= 0x8000) counts += 65536;
  return static_cast<int32_t>(counts);
}

double TscRateFromReadings(uint64_t first, uint64_t second) {
  return (CounterAsReal(second) - CounterAsReal(first)) / TickPeriod;
}

uint32_t CalibrationCountFromCounter(uint32_t counter) { return ~counter; }

double TscToSeconds(uint64_t value) { return CounterAsReal(value) / tscRate; }

void StartTiming() {
  const HardwareOps& hw = Hardware();
  switch (clockProbe.timeBase) {
    case TimeBase::VirtualTimer:
      clockProbe.startTicks = hw.readVirtualTimer(clockProbe.vtdEntry);
      return;
    case TimeBase::TimeStampCounter:
      clockProbe.startTsc = hw.readTsc();
      return;
    case TimeBase::TimerTicks:
      StartTimerTicks();
      return;
  }
}

int32_t ElapsedCounts() {
  const HardwareOps& hw = Hardware();
  hw.enableInterrupts();  // a pending timer interrupt is served here
  hw.disableInterrupts();
  hw.writePort(kTimerControlPort, kTimerLatchCommand);
  const uint32_t t1 = hw.readTickCount();
  hw.enableInterrupts();
  const uint32_t t2 = hw.readTickCount();
  const uint8_t low = hw.readPort(kTimerDataPort);
  const uint8_t high = hw.readPort(kTimerDataPort);
  const auto counter = static_cast<uint16_t>(high << 8 | low);
  const int32_t counts =
      CountsFromLatch(counter, TickDifference(t1, clockProbe.startTicks), TickDifference(t2, static_cast<int32_t>(t1)));
  return counts - clockProbe.countOverhead;
}

double ElapsedSeconds() {
  const HardwareOps& hw = Hardware();
  double seconds = 0.0;
  switch (clockProbe.timeBase) {
    case TimeBase::VirtualTimer: {
      const int32_t now = hw.readVirtualTimer(clockProbe.vtdEntry);
      return TickDifference(static_cast<uint32_t>(now), clockProbe.startTicks) * VirtualTimerUnit -
             clockProbe.secondsOverhead;
    }
    case TimeBase::TimeStampCounter:
      clockProbe.stopTsc = hw.readTsc();
      seconds = TscToSeconds(clockProbe.stopTsc) - TscToSeconds(clockProbe.startTsc) - clockProbe.secondsOverhead;
      break;
    case TimeBase::TimerTicks:
      seconds = ElapsedCounts() * TimerPeriod - clockProbe.secondsOverhead;
      break;
  }
  hw.enableInterrupts();
  return seconds;
}

double CoarseElapsedSeconds() {
  if (clockProbe.timeBase == TimeBase::TimeStampCounter) FatalError(5, "Not initialized for I/O");
  const HardwareOps& hw = Hardware();
  uint8_t low;
  uint8_t high;
  // Unlatched: only a low byte above 80h cannot have wrapped before the
  // high byte is read.
  do {
    low = hw.readPort(kTimerDataPort);
    high = hw.readPort(kTimerDataPort);
  } while (low <= 0x80);
  const uint32_t now = hw.readTickCount();
  const double fraction = 1.0 - high / 256.0;
  int32_t ticks = TickDifference(now, clockProbe.startTicks);
  if (ticks < 0) ticks += static_cast<int32_t>(TicksPerDay);  // midnight passed
  return (ticks + fraction) * TickPeriod - clockProbe.coarseOverhead;
}

void MeasureTscRate() {
  const HardwareOps& hw = Hardware();
  StartTimerTicks();
  const uint64_t first = hw.readTsc();
  WaitForTickEdge();  // the end of the period restarted by the start
  const uint64_t second = hw.readTsc();
  tscRate = TscRateFromReadings(first, second);
}

void CalibrateTiming() {
  clockProbe.secondsOverhead = 0.0;
  clockProbe.coarseOverhead = 0.0;
  clockProbe.countOverhead = 0;
  if (clockProbe.timeBase == TimeBase::TimerTicks) {
    StartTiming();
    clockProbe.coarseOverhead = CoarseElapsedSeconds();
    clockProbe.settleReads = 1;
    int32_t counts;
    do {
      StartTiming();
      counts = ElapsedCounts();
      if (counts == 65536) counts = 0;  // read before the timer loaded its new period
      ++clockProbe.settleReads;
    } while (counts < 2);
    clockProbe.countOverhead = counts;
    return;
  }
  for (int pass = 0; pass < 2; ++pass) {
    clockProbe.secondsOverhead = 0.0;
    StartTiming();
    clockProbe.secondsOverhead = ElapsedSeconds();
  }
}

void RunClockProbe() {
  ResetClockProbe();
  DeviceSession session;
  IdentifyProcessor();
  tscUsable = processorInfo.tscUsable;
  bool virtualTimer = false;
  if (processorInfo.protectedMode) {
    virtualTimer = WindowsModeCheck() >= 4;
    clockProbe.vtdEntry = Hardware().virtualTimerEntry();
    if (clockProbe.vtdEntry == 0) virtualTimer = false;
  }
  if (tscUsable) MeasureTscRate();
  if (tscUsable) {
    clockProbe.timeBase = TimeBase::TimeStampCounter;
  } else if (virtualTimer) {
    clockProbe.timeBase = TimeBase::VirtualTimer;
  } else {
    clockProbe.timeBase = TimeBase::TimerTicks;
  }
  CalibrateTiming();
}

namespace {
constexpr int kCalibrationPasses = 3;
}  // namespace

uint32_t MeasureDelayCalibrationCount() {
  DeviceSession session;
  const HardwareOps& hw = Hardware();
  // Wait for the tick byte to change.
  const uint8_t first = hw.readTickByte();
  uint8_t tick;
  do {
    tick = hw.readTickByte();
  } while (tick == first);
  // The loop runs for three ticks in a row and the largest count is kept:
  // it shows how fast this processor runs the loop, undisturbed by a
  // processor that wakes up from power saving during its first tens of
  // milliseconds or by other work on the machine that takes the core away
  // for part of a tick. Each pass ends at the next tick edge, where the
  // next counted tick begins.
  uint32_t best = 0;
  for (int pass = 0; pass < kCalibrationPasses; ++pass) {
    const uint32_t count = CalibrationCountFromCounter(hw.runDelayLoop(kCalibrationStart, tick));
    if (count > best) best = count;
    tick = hw.readTickByte();
  }
  return best;
}

double BestLoopRate(uint32_t burstPasses, uint64_t budgetCounts, int minBursts) {
  const HardwareOps& hw = Hardware();
  // The tick byte stays as it is: without the timer interrupt only the
  // counter ends a burst, after burstPasses passes.
  const uint8_t tick = hw.readTickByte();
  const uint64_t start = hw.readTsc();
  double best = 0.0;
  for (int burst = 0;; ++burst) {
    const uint64_t before = hw.readTsc();
    const uint32_t counter = hw.runDelayLoop(burstPasses - 1, tick);
    const uint64_t after = hw.readTsc();
    const uint32_t passes = burstPasses - 1 - counter;  // the borrowing pass wraps to the count
    if (after > before) {
      const double rate = static_cast<double>(passes) / static_cast<double>(after - before);
      if (rate > best) best = rate;
    }
    const uint64_t spent = after - start;
    if ((burst + 1 >= minBursts && spent >= budgetCounts) || spent >= 2 * budgetCounts) break;
  }
  return best;
}

uint32_t CalibrationCountFromRate(double passesPerCount, double rate) {
  const double count = std::round(passesPerCount * rate * TickPeriod) + static_cast<double>(~kCalibrationStart);
  if (!(count < 4294967295.0)) return 0xFFFFFFFF;
  return static_cast<uint32_t>(count);
}

uint32_t MeasureBurstCalibrationCount() {
  const auto budget = static_cast<uint64_t>(tscRate * kBurstBudgetSeconds);
  return CalibrationCountFromRate(BestLoopRate(kBurstPasses, budget, kMinimumBursts), tscRate);
}

namespace {

// The best loop rate over the processor cores this process may use, each
// core in its share of the budget: a core that another program (or, on a
// virtual machine, the host) takes away for a while shows a lower rate
// only on that core.
double BestRateOverCores(const cpu_set_t& allowed) {
  std::vector<int> all;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) all.push_back(cpu);
  }
  // Up to kMaximumBurstCores of them, spread over the set.
  std::vector<int> cores;
  const size_t step = (all.size() + kMaximumBurstCores - 1) / kMaximumBurstCores;
  for (size_t i = 0; i < all.size(); i += step) cores.push_back(all[i]);
  // The budget is shared out afresh before each core, so that the time a
  // busy core takes to let this process in comes out of the budget.
  const auto total = static_cast<uint64_t>(tscRate * kBurstBudgetSeconds);
  const HardwareOps& hw = Hardware();
  const uint64_t start = hw.readTsc();
  double best = 0.0;
  for (size_t i = 0; i < cores.size(); ++i) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cores[i], &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
    const uint64_t spent = hw.readTsc() - start;
    if (spent >= total) break;
    const uint64_t share = (total - spent) / (cores.size() - i);
    best = std::max(best, BestLoopRate(kBurstPasses, share, kMinimumBursts));
  }
  return best;
}

}  // namespace

uint32_t RunStartupMeasurement() {
  cpu_set_t allowed;
  const bool pinned = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  if (pinned) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  RunClockProbe();
  uint32_t count = 0;
  if (!tscUsable) {
    count = MeasureDelayCalibrationCount();
  } else if (const double rate = pinned && CPU_COUNT(&allowed) > 1 ? BestRateOverCores(allowed) : 0.0; rate > 0.0) {
    count = CalibrationCountFromRate(rate, tscRate);
  } else {
    count = MeasureBurstCalibrationCount();
  }
  if (pinned) sched_setaffinity(0, sizeof allowed, &allowed);
  return count;
}

int64_t PredictOverflowRate(double rate, uint32_t calibrationCount) {
  if (calibrationCount == 0) return 0;  // the loop ran out without a tick
  const double mhz = rate * 55.0 * 65536.0 / static_cast<double>(calibrationCount) / 1000000.0;
  return static_cast<int64_t>(std::round(mhz));
}

}  // namespace veltron
