#include "cpu/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "cpu/hardware.h"
#include "cpu/processor.h"
#include "cpu/simulated_machine.h"
#include "console/console.h"

namespace veltron {
namespace {

constexpr PcTime Counts(int64_t counts) { return counts * kCountTime; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetClockProbe(); }
  void TearDown() override {
    UseHostMachine();
    ResetClockProbe();
  }
};

// --- the arithmetic --------------------------------------------------------------

TEST_F(ClockTest, CountsFromLatchCorrectsForAPendingTick) {
  struct Case {
    uint16_t counter;
    int32_t sinceStart;
    int32_t betweenReads;
    int32_t counts;
  };
  const Case cases[] = {
      {0xF000, 0, 1, 69632},   // the latched count had passed the pending tick
      {0x1000, 0, 1, 61440},   // the tick came after the latch
      {0xF000, 0, 0, 4096},
      {0xF000, 1, 0, 69632},   // the same moment, the tick already counted
      {0x8000, 0, 1, 98304},
      {0x7FFF, 0, 1, 32769},
      {0x0000, 0, 0, 65536},   // read before the channel loaded its period
      {0xFFFE, 0, 0, 2},
      {0x1000, 3, 2, 258048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.counter << std::dec << " " << c.sinceStart << " "
                                    << c.betweenReads);
    EXPECT_EQ(CountsFromLatch(c.counter, c.sinceStart, c.betweenReads), c.counts);
  }
}

TEST_F(ClockTest, CounterRateAndSecondsFromReadings) {
  EXPECT_NEAR(TscRateFromReadings(1000, 1000 + 10985083), 199999995.0, 1.0);
  // Readings on both sides of a 32-bit boundary.
  EXPECT_NEAR(TscRateFromReadings(0x1FFFFFF00ull, 0x1FFFFFF00ull + 10985083), 199999995.0, 1.0);
  tscRate = 200e6;
  EXPECT_DOUBLE_EQ(TscToSeconds(0x100000000ull + 200000000), (4294967296.0 + 2e8) / 2e8);
}

TEST_F(ClockTest, PredictionScalesTheCountToTheOverflow) {
  EXPECT_EQ(PredictOverflowRate(500e6, 3604480), 500);
  EXPECT_EQ(PredictOverflowRate(2e9, 3604480 * 4), 500);
  EXPECT_EQ(PredictOverflowRate(1.5e6, 3604480), 2);  // halves away from zero
  EXPECT_EQ(PredictOverflowRate(1.49e6, 3604480), 1);
  EXPECT_EQ(PredictOverflowRate(500e6, 0), 0);        // a loop that never saw a tick
  EXPECT_EQ(CalibrationCountFromCounter(kCalibrationStart), 27u);
  EXPECT_EQ(CalibrationCountFromCounter(kCalibrationStart - 1000), 1027u);
  EXPECT_EQ(CalibrationCountFromCounter(0xFFFFFFFF), 0u);  // the loop borrowed
}

TEST_F(ClockTest, WindowsCheckUnchangedMeansNoWindows) {
  const std::pair<uint16_t, uint16_t> cases[] = {{0x1600, 0}, {0x0A03, 0x0A03}, {0x0004, 4}, {0x0000, 0}};
  for (const auto& [ax, answer] : cases) {
    SimulatedMachineSetup setup;
    setup.windowsCheckAx = ax;
    UseSimulatedMachine(setup);
    EXPECT_EQ(WindowsModeCheck(), answer) << ax;
  }
}

// --- the start-up calibration count ------------------------------------------------

TEST_F(ClockTest, CalibrationCountsLoopPassesDuringOneTick) {
  SimulatedMachineSetup setup;
  setup.memoryReadTime = 16384;
  setup.delayLoopPassTime = 2048;
  UseSimulatedMachine(setup);
  // The tick byte is seen to change by the read at the boundary itself;
  // a warm-up tick of the loop follows, and the counted loop runs from one
  // read after the next boundary to the one after it.
  const uint32_t passes = (kPeriodTime - 16384) / 2048;
  EXPECT_EQ(MeasureDelayCalibrationCount(), passes + 27);
  EXPECT_EQ(simulatedMachine.deviceSessions, 1);
  EXPECT_FALSE(simulatedMachine.devicesRunning);
}

TEST_F(ClockTest, PredictionOnASimulatedMachine) {
  // 1192 units per pass: about 3,603,000 passes per tick at 500,000,000
  // counts per second, just below the overflow.
  SimulatedMachineSetup setup;
  setup.tscRate = 500e6;
  setup.delayLoopPassTime = 1192;
  setup.tickCount = 12345;
  setup.timerCounter = 0x8000;
  UseSimulatedMachine(setup);
  const uint32_t count = MeasureDelayCalibrationCount();
  EXPECT_NEAR(count, 3603167.0, 300.0);
  RunClockProbe();
  ASSERT_TRUE(tscUsable);
  EXPECT_NEAR(tscRate, 500e6, 500e6 * 1e-4);
  EXPECT_EQ(PredictOverflowRate(tscRate, count), 500);
  EXPECT_FALSE(simulatedMachine.devicesRunning);
  EXPECT_EQ(simulatedMachine.deviceSessions, 2);
}

// --- the probe and its time bases ----------------------------------------------------

TEST_F(ClockTest, ProbeInRealModeUsesTheTimeStampCounter) {
  UseSimulatedMachine();
  RunClockProbe();
  EXPECT_TRUE(tscUsable);
  EXPECT_EQ(clockProbe.timeBase, TimeBase::TimeStampCounter);
  // The period restarted at a tick edge and ended with the next tick, less
  // the few port reads before the first reading.
  EXPECT_NEAR(tscRate, 200e6, 200e6 * 1e-4);
  EXPECT_LT(tscRate, 200e6);
  // An empty start/stop pair costs about one counter read.
  EXPECT_GT(clockProbe.secondsOverhead, 0.0);
  EXPECT_LT(clockProbe.secondsOverhead, 1e-6);
  EXPECT_EQ(clockProbe.vtdEntry, 0u);
  EXPECT_TRUE(simulatedMachine.pc.interruptsEnabled);
  EXPECT_EQ(simulatedMachine.pc.reload, 65536u);  // left in mode 2 with the standard period
  EXPECT_EQ(simulatedMachine.pc.floppyOutput, 0x0C);

  StartTiming();
  AdvanceSimulatedTime(Counts(11932));  // about 10 ms
  EXPECT_NEAR(ElapsedSeconds(), 0.01, 1e-5);
}

TEST_F(ClockTest, TimeBaseFollowsTheMachine) {
  struct Case {
    const char* name;
    bool hasCpuid;
    bool protectedMode;
    uint16_t windowsAx;
    uint32_t vtdEntry;
    TimeBase base;
  };
  const Case cases[] = {
      {"no CPUID", false, false, 0x1600, 0, TimeBase::TimerTicks},
      {"enhanced-mode Windows", true, true, 0x0A03, 0x12340000, TimeBase::VirtualTimer},
      {"Windows without the device", true, true, 0x0A03, 0, TimeBase::TimerTicks},
      {"memory manager", true, true, 0x1600, 0x12340000, TimeBase::TimerTicks},
      {"Windows below version 4", true, true, 0x0003, 0x12340000, TimeBase::TimerTicks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMachineSetup setup;
    setup.hasCpuid = c.hasCpuid;
    setup.protectedMode = c.protectedMode;
    setup.windowsCheckAx = c.windowsAx;
    setup.vtdEntry = c.vtdEntry;
    UseSimulatedMachine(setup);
    RunClockProbe();
    EXPECT_FALSE(tscUsable);  // the counter exists, but cannot be trusted or asked for
    EXPECT_EQ(tscRate, 0.0);
    EXPECT_EQ(clockProbe.timeBase, c.base);
    EXPECT_EQ(clockProbe.vtdEntry, c.protectedMode ? c.vtdEntry : 0u);
    EXPECT_FALSE(simulatedMachine.devicesRunning);
  }
}

TEST_F(ClockTest, VirtualTimerMeasuresMilliseconds) {
  SimulatedMachineSetup setup;
  setup.protectedMode = true;
  setup.windowsCheckAx = 0x0004;
  setup.vtdEntry = 0x00280000;
  setup.virtualTimerStart = 0x7FFFFFF0;  // wraps during the measurement
  UseSimulatedMachine(setup);
  RunClockProbe();
  ASSERT_EQ(clockProbe.timeBase, TimeBase::VirtualTimer);
  EXPECT_EQ(clockProbe.secondsOverhead, 0.0);  // below the device's resolution
  StartTiming();
  AdvanceSimulatedTime(Counts(119318));  // about 100 ms
  EXPECT_NEAR(ElapsedSeconds(), 0.1, 0.0015);
}

TEST_F(ClockTest, TimerTickCalibrationFindsTheCountOverhead) {
  SimulatedMachineSetup setup;
  setup.hasCpuid = false;
  UseSimulatedMachine(setup);
  RunClockProbe();
  ASSERT_EQ(clockProbe.timeBase, TimeBase::TimerTicks);
  // The latch comes two port reads and a memory read after the restart.
  EXPECT_EQ(clockProbe.countOverhead, 2);
  EXPECT_EQ(clockProbe.settleReads, 2);
  // A few counts into the fresh period the high byte still reads FFh.
  EXPECT_DOUBLE_EQ(clockProbe.coarseOverhead, TickPeriod / 256);

  // Later starts make one settle read more than the calibrated pass did,
  // so an interval reads one count long.
  StartTiming();
  AdvanceSimulatedTime(Counts(1000));
  EXPECT_EQ(ElapsedCounts(), 1001);
  StartTiming();
  AdvanceSimulatedTime(Counts(3 * 65536 + 32768));
  EXPECT_EQ(ElapsedCounts(), 3 * 65536 + 32769);
  StartTiming();
  AdvanceSimulatedTime(Counts(5000));
  EXPECT_NEAR(ElapsedSeconds(), 5001 * TimerPeriod, 1e-12);
  EXPECT_TRUE(simulatedMachine.pc.interruptsEnabled);
}

TEST_F(ClockTest, CountReadBeforeTheNewPeriodCountsAsZero) {
  // Quick accesses: the first passes latch the count before the channel
  // has counted once, and read 0 (65,536 counts).
  SimulatedMachineSetup setup;
  setup.hasCpuid = false;
  setup.portAccessTime = kCountTime / 4;
  setup.memoryReadTime = kCountTime / 4;
  UseSimulatedMachine(setup);
  RunClockProbe();
  EXPECT_EQ(clockProbe.countOverhead, 2);
  EXPECT_EQ(clockProbe.settleReads, 7);  // one above the six reads of the pass that succeeded
}

TEST_F(ClockTest, ElapsedCountsAddsATickStillPendingAtTheLatch) {
  SimulatedMachineSetup setup;
  setup.hasCpuid = false;
  UseSimulatedMachine(setup);
  ResetClockProbe();
  clockProbe.timeBase = TimeBase::TimerTicks;
  StartTiming();
  const PcTime boundary = simulatedMachine.pc.periodStart + kPeriodTime;
  const PcTime latch = boundary + Counts(0x1000);
  // The tick reaches the processor after the first tick read and before the second.
  simulatedMachine.pc.tickDelay = Counts(0x1000) + setup.portAccessTime + setup.memoryReadTime;
  AdvanceSimulatedTime(latch - simulatedMachine.now);
  EXPECT_EQ(ElapsedCounts(), 69632);

  // The same moment with the tick counted in time gives the same result.
  StartTiming();
  simulatedMachine.pc.tickDelay = 0;
  AdvanceSimulatedTime(simulatedMachine.pc.periodStart + kPeriodTime + Counts(0x1000) - simulatedMachine.now);
  EXPECT_EQ(ElapsedCounts(), 69632);
}

TEST_F(ClockTest, CoarseMeasurementAcrossMidnightStaysSmall) {
  SimulatedMachineSetup setup;
  setup.hasCpuid = false;
  setup.tickCount = TicksPerDay - 2;
  UseSimulatedMachine(setup);
  ResetClockProbe();
  StartTiming();
  ASSERT_EQ(clockProbe.startTicks, static_cast<int32_t>(TicksPerDay - 1));
  AdvanceSimulatedTime(2 * kPeriodTime + kPeriodTime / 2);
  EXPECT_EQ(simulatedMachine.pc.tickCount, 1u);
  const double seconds = CoarseElapsedSeconds();
  EXPECT_GT(seconds, 2.5 * TickPeriod);
  EXPECT_LT(seconds, 2.5 * TickPeriod + TickPeriod / 128);
}

TEST_F(ClockTest, CoarseMeasurementOnTheTimeStampCounterEndsTheRun) {
  UseSimulatedMachine();
  RunClockProbe();
  ASSERT_EQ(clockProbe.timeBase, TimeBase::TimeStampCounter);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        StartHostConsole();
        CoarseElapsedSeconds();
      },
      testing::ExitedWithCode(5), "Not initialized for I/O");
}


// --- the burst measurement ----------------------------------------------------------

namespace bursts {

// A machine whose loop bursts take scripted numbers of counter units: the
// script repeats; every burst runs to its borrow.
std::vector<uint64_t> script;
size_t nextBurst = 0;
uint64_t now = 0;
int burstsRun = 0;
uint64_t ReadTsc() { return now; }
uint8_t ReadTickByte() { return 7; }
uint32_t RunDelayLoop(uint32_t, uint8_t tickByte) {
  EXPECT_EQ(tickByte, 7);
  now += script[nextBurst++ % script.size()];
  ++burstsRun;
  return 0xFFFFFFFF;
}
HardwareOps Machine() {
  HardwareOps ops = HostMachine;
  ops.name = "bursts";
  ops.readTsc = ReadTsc;
  ops.readTickByte = ReadTickByte;
  ops.runDelayLoop = RunDelayLoop;
  return ops;
}

}  // namespace bursts

TEST_F(ClockTest, BurstsKeepTheBestRate) {
  static const HardwareOps machine = bursts::Machine();
  UseHardware(machine);
  struct Case {
    std::vector<uint64_t> script;  // counter units per burst of 1000 passes
    uint64_t budget;
    int minBursts;
    double rate;    // passes per counter unit
    int bursts;     // run before the end
  };
  const std::vector<Case> cases = {
      {{1000}, 10000, 4, 1.0, 10},
      // Bursts that lost the core for a while do not lower the rate.
      {{5000, 800, 30000, 800}, 40000, 4, 1.25, 5},
      // Fewer bursts than wanted within the budget: on until they ran, but
      // never beyond twice the budget.
      {{1000}, 1000, 4, 1.0, 2},
      {{3000}, 4000, 100, 1000.0 / 3000.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.script.size() << " " << c.budget << " " << c.minBursts);
    bursts::script = c.script;
    bursts::nextBurst = 0;
    bursts::burstsRun = 0;
    EXPECT_DOUBLE_EQ(BestLoopRate(1000, c.budget, c.minBursts), c.rate);
    EXPECT_EQ(bursts::burstsRun, c.bursts);
  }
}

TEST_F(ClockTest, CalibrationCountFromTheBestRate) {
  // 1.2 passes per count at 2.5e9 counts per second, over one tick, plus
  // the 27 of the start value.
  EXPECT_EQ(CalibrationCountFromRate(1.2, 2.5e9), static_cast<uint32_t>(std::round(1.2 * 2.5e9 * TickPeriod)) + 27);
  EXPECT_EQ(CalibrationCountFromRate(0.0, 2.5e9), 27u);
  EXPECT_EQ(CalibrationCountFromRate(1e6, 2.5e9), 0xFFFFFFFFu);  // beyond 32 bits
  // On the simulated machine the bursts give the count of the tick-long
  // loop, within the reads that the tick-long loop spends.
  SimulatedMachineSetup setup;
  setup.tscRate = 500e6;
  setup.delayLoopPassTime = 1192;
  UseSimulatedMachine(setup);
  RunClockProbe();
  const uint32_t fromTick = MeasureDelayCalibrationCount();
  const uint32_t fromBursts = MeasureBurstCalibrationCount();
  EXPECT_NEAR(fromBursts, fromTick, fromTick * 1e-3);
  EXPECT_EQ(PredictOverflowRate(tscRate, fromBursts), 500);
}

}  // namespace
}  // namespace veltron
