// The host machine on the real clock. Bounds are loose on purpose: these
// tests must hold on a loaded machine and assert no speed.
#include <dirent.h>
#include <sched.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "cpu/clock.h"
#include "cpu/emulated_pc.h"
#include "cpu/hardware.h"
#include "cpu/processor.h"

namespace veltron {
namespace {

int ThreadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

class HostMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHostMachine();
    ResetClockProbe();
  }
  void TearDown() override { ResetClockProbe(); }
};

TEST_F(HostMachineTest, CalibrationCountRunsAndLeavesNoThread) {
  const int threads = ThreadCount();
  const uint32_t count = MeasureDelayCalibrationCount();
  EXPECT_GT(count, 27u);           // some passes ran before the tick
  EXPECT_LT(count, 0xFFFFFFFFu);   // and a tick ended the loop, not the borrow
  EXPECT_FALSE(HostTimerThreadRunning());
  EXPECT_EQ(ThreadCount(), threads);
}

// The start-up measurement visits the cores one by one and leaves the
// process free to run on all of them again.
TEST_F(HostMachineTest, StartupMeasurementRestoresTheCoresAndLeavesNoThread) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const int threads = ThreadCount();
  const uint32_t count = RunStartupMeasurement();
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  EXPECT_FALSE(HostTimerThreadRunning());
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_GT(count, 27u);
  EXPECT_LT(count, 0xFFFFFFFFu);
}

TEST_F(HostMachineTest, ProbeMeasuresTheCounterAndLeavesNoThread) {
  const int threads = ThreadCount();
  RunClockProbe();
  EXPECT_FALSE(HostTimerThreadRunning());
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(tscUsable, processorInfo.tscUsable);
  if (!tscUsable) {
    EXPECT_EQ(clockProbe.timeBase, TimeBase::TimerTicks);
    return;
  }
  EXPECT_EQ(clockProbe.timeBase, TimeBase::TimeStampCounter);
  // Against the monotonic clock over a longer stretch; both measure the
  // same wall time, so a busy machine stretches both alike. The probe
  // measures one tick: a run taken off the processor at the wrong moment
  // misses part of it, so one of three probes must agree.
  const auto start = std::chrono::steady_clock::now();
  const uint64_t first = Hardware().readTsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t second = Hardware().readTsc();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = static_cast<double>(second - first) / seconds;
  double closest = tscRate;
  for (int attempt = 1; attempt < 3 && std::abs(closest - reference) > reference * 0.2; ++attempt) {
    RunClockProbe();
    if (std::abs(tscRate - reference) < std::abs(closest - reference)) closest = tscRate;
  }
  EXPECT_NEAR(closest, reference, reference * 0.2);
}

TEST_F(HostMachineTest, TickCountFollowsLocalMidnight) {
  const uint32_t ticks = Hardware().readTickCount();
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  const auto expected = static_cast<int64_t>(seconds / TickPeriod);
  int64_t difference = static_cast<int64_t>(ticks) - expected;
  if (difference > TicksPerDay / 2) difference -= TicksPerDay;
  if (difference < -static_cast<int64_t>(TicksPerDay / 2)) difference += TicksPerDay;
  EXPECT_LE(std::abs(difference), 40);  // within about two seconds
}

TEST_F(HostMachineTest, DelayLoopStopsOnBorrowOrTickChange) {
  ASSERT_FALSE(HostTimerThreadRunning());  // the tick byte stands still
  const auto tick = Hardware().readTickByte();
  EXPECT_EQ(Hardware().runDelayLoop(0x00010002, static_cast<uint8_t>(tick + 1)), 0x00010001u);
  // The borrow passes through both 16-bit halves.
  EXPECT_EQ(Hardware().runDelayLoop(0x00010002, tick), 0xFFFFFFFFu);
  EXPECT_EQ(Hardware().runDelayLoop(0, tick), 0xFFFFFFFFu);
}

TEST_F(HostMachineTest, EmulatedTimerMeasuresIntervals) {
  clockProbe.timeBase = TimeBase::TimerTicks;
  Hardware().startDevices();
  CalibrateTiming();  // ends because every port access takes time
  EXPECT_GE(clockProbe.countOverhead, 2);
  StartTiming();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int32_t counts = ElapsedCounts();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  const double coarse = CoarseElapsedSeconds();
  Hardware().stopDevices();
  EXPECT_GE(counts, static_cast<int32_t>(0.020 / TimerPeriod) - 1);
  EXPECT_LT(counts, static_cast<int32_t>(10.0 / TimerPeriod));
  EXPECT_GE(coarse, 0.1 - TickPeriod / 128);
  EXPECT_LT(coarse, 10.0);
  EXPECT_FALSE(HostTimerThreadRunning());
}

}  // namespace
}  // namespace veltron
