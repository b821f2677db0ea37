#include "cpu/emulated_pc.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltron {
namespace {

constexpr PcTime Counts(int64_t counts) { return counts * kCountTime; }

uint16_t ReadCount(EmulatedPc& pc, PcTime now) {
  const uint8_t low = ReadEmulatedPort(pc, now, kTimerDataPort);
  const uint8_t high = ReadEmulatedPort(pc, now, kTimerDataPort);
  return static_cast<uint16_t>(high << 8 | low);
}

TEST(EmulatedPcTest, ChannelCountsDownThroughTheTickPeriod) {
  EmulatedPc pc;
  ResetEmulatedPc(pc, 100, 0);
  const std::vector<std::pair<PcTime, uint16_t>> samples = {
      {0, 0x0000},  // a fresh period of 65,536 counts reads as 0
      {Counts(1), 0xFFFF},
      {Counts(0x1000), 0xF000},
      {Counts(65535), 0x0001},
      {Counts(65536), 0x0000},
      {Counts(65536 + 0x0FFF) + kCountTime / 2, 0xF001},
  };
  for (const auto& [time, count] : samples) {
    SCOPED_TRACE(time);
    EXPECT_EQ(ReadCount(pc, time), count);  // unlatched reads give the live count
  }
  EXPECT_EQ(pc.tickCount, 101u);
}

TEST(EmulatedPcTest, LatchFreezesTheCountForTheNextTwoReads) {
  EmulatedPc pc;
  ResetEmulatedPc(pc, 0, 0);
  WriteEmulatedPort(pc, Counts(0x1234), kTimerControlPort, kTimerLatchCommand);
  // A second latch before the count was read changes nothing.
  WriteEmulatedPort(pc, Counts(0x2000), kTimerControlPort, kTimerLatchCommand);
  EXPECT_EQ(ReadEmulatedPort(pc, Counts(0x3000), kTimerDataPort), 0xCC);  // 10000h - 1234h = EDCCh
  EXPECT_EQ(ReadEmulatedPort(pc, Counts(0x4000), kTimerDataPort), 0xED);
  EXPECT_EQ(ReadCount(pc, Counts(0x5000)), 0xB000);  // live again
}

TEST(EmulatedPcTest, ProgrammingWithReloadZeroRestartsThePeriod) {
  EmulatedPc pc;
  ResetEmulatedPc(pc, 7, 0);
  const PcTime restart = Counts(40000) + 123;
  WriteEmulatedPort(pc, restart, kTimerControlPort, kTimerProgramCommand);
  // No tick while the channel waits for its reload, even across the old boundary.
  AdvanceEmulatedPc(pc, Counts(70000));
  EXPECT_EQ(pc.tickCount, 7u);
  WriteEmulatedPort(pc, Counts(70000), kTimerDataPort, 0x00);
  WriteEmulatedPort(pc, Counts(70000), kTimerDataPort, 0x00);
  EXPECT_EQ(pc.restarts, 1u);
  EXPECT_EQ(ReadCount(pc, Counts(70000)), 0x0000);
  AdvanceEmulatedPc(pc, Counts(70000 + 65535));
  EXPECT_EQ(pc.tickCount, 7u);
  AdvanceEmulatedPc(pc, Counts(70000 + 65536));
  EXPECT_EQ(pc.tickCount, 8u);
  // Later ticks keep the new phase.
  AdvanceEmulatedPc(pc, Counts(70000 + 3 * 65536) - 1);
  EXPECT_EQ(pc.tickCount, 9u);
  AdvanceEmulatedPc(pc, Counts(70000 + 3 * 65536));
  EXPECT_EQ(pc.tickCount, 10u);
  EXPECT_EQ(NextTickDelivery(pc), Counts(70000 + 4 * 65536));
}

TEST(EmulatedPcTest, DisabledInterruptsDeferTheTicksUntilEnabled) {
  EmulatedPc pc;
  ResetEmulatedPc(pc, 0, 0);
  SetEmulatedInterrupts(pc, 0, false);
  AdvanceEmulatedPc(pc, Counts(3 * 65536 + 5));
  EXPECT_EQ(pc.tickCount, 0u);
  SetEmulatedInterrupts(pc, Counts(3 * 65536 + 6), true);
  EXPECT_EQ(pc.tickCount, 3u);
}

TEST(EmulatedPcTest, DelayedTickArrivesAfterItsBoundary) {
  EmulatedPc pc;
  ResetEmulatedPc(pc, 0, 0);
  pc.tickDelay = Counts(100);
  AdvanceEmulatedPc(pc, Counts(65536 + 99));
  EXPECT_EQ(pc.tickCount, 0u);
  EXPECT_EQ(NextTickDelivery(pc), Counts(65536 + 100));
  AdvanceEmulatedPc(pc, Counts(65536 + 100));
  EXPECT_EQ(pc.tickCount, 1u);
}

TEST(EmulatedPcTest, TickCountReturnsToZeroAtMidnight) {
  EmulatedPc pc;
  ResetEmulatedPc(pc, TicksPerDay - 2, 0);
  AdvanceEmulatedPc(pc, Counts(65536));
  EXPECT_EQ(pc.tickCount, TicksPerDay - 1);
  AdvanceEmulatedPc(pc, Counts(2 * 65536));
  EXPECT_EQ(pc.tickCount, 0u);
}

TEST(EmulatedPcTest, OtherPortsAreHarmless) {
  EmulatedPc pc;
  ResetEmulatedPc(pc, 0, 0);
  WriteEmulatedPort(pc, 0, kFloppyOutputPort, 0x0C);
  EXPECT_EQ(pc.floppyOutput, 0x0C);
  EXPECT_EQ(ReadEmulatedPort(pc, 0, kTimerControlPort), 0xFF);
  WriteEmulatedPort(pc, 0, kTimerControlPort, 0xB6);  // channel 2: not emulated
  EXPECT_EQ(ReadCount(pc, Counts(2)), 0xFFFE);
}

}  // namespace
}  // namespace veltron
