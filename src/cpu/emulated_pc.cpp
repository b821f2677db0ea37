#include "cpu/emulated_pc.h"

namespace veltron {

namespace {

void CountTick(EmulatedPc& pc) {
  if (!pc.interruptsEnabled) {
    ++pc.deferredTicks;
    return;
  }
  ++pc.tickCount;
  if (pc.tickCount >= TicksPerDay) pc.tickCount = 0;  // midnight
}

PcTime PeriodTime(const EmulatedPc& pc) { return static_cast<PcTime>(pc.reload) * kCountTime; }

}  // namespace

void ResetEmulatedPc(EmulatedPc& pc, uint32_t tickCount, PcTime periodStart) {
  pc = EmulatedPc{};
  pc.tickCount = tickCount % TicksPerDay;
  pc.periodStart = periodStart;
  pc.nextBoundary = periodStart + kPeriodTime;
}

void AdvanceEmulatedPc(EmulatedPc& pc, PcTime now) {
  for (;;) {
    const PcTime boundary = pc.counting ? pc.nextBoundary : kNever;
    if (pc.raisedDeliveryAt <= now && pc.raisedDeliveryAt <= boundary) {
      pc.raisedDeliveryAt = kNever;
      CountTick(pc);
      continue;
    }
    if (boundary > now) return;
    // A still undelivered interrupt is counted before the next one is raised.
    if (pc.raisedDeliveryAt != kNever) CountTick(pc);
    pc.raisedDeliveryAt = boundary + pc.tickDelay;
    pc.nextBoundary = boundary + PeriodTime(pc);
  }
}

PcTime NextTickDelivery(const EmulatedPc& pc) {
  if (pc.raisedDeliveryAt != kNever) return pc.raisedDeliveryAt;
  if (!pc.counting) return kNever;
  return pc.nextBoundary + pc.tickDelay;
}

uint16_t LiveTimerCount(const EmulatedPc& pc, PcTime now) {
  if (!pc.counting) return pc.heldCount;
  const PcTime elapsed = now > pc.periodStart ? (now - pc.periodStart) / kCountTime : 0;
  const auto position = static_cast<uint32_t>(elapsed % pc.reload);
  return static_cast<uint16_t>(pc.reload - position);  // 65,536 reads as 0
}

void SetEmulatedInterrupts(EmulatedPc& pc, PcTime now, bool enabled) {
  AdvanceEmulatedPc(pc, now);
  pc.interruptsEnabled = enabled;
  if (!enabled) return;
  const uint32_t deferred = pc.deferredTicks;
  pc.deferredTicks = 0;
  for (uint32_t i = 0; i < deferred; ++i) CountTick(pc);
}

void WriteEmulatedPort(EmulatedPc& pc, PcTime now, uint16_t port, uint8_t value) {
  AdvanceEmulatedPc(pc, now);
  if (port == kTimerControlPort) {
    if (value == kTimerLatchCommand) {
      // A second latch before both bytes were read changes nothing.
      if (pc.latchedBytesLeft == 0) {
        pc.latchedCount = LiveTimerCount(pc, now);
        pc.latchedBytesLeft = 2;
      }
    } else if (value == kTimerProgramCommand) {
      // The channel stops until its new reload value is complete.
      pc.heldCount = LiveTimerCount(pc, now);
      pc.counting = false;
      pc.reloadHighNext = false;
      pc.readHighNext = false;
      pc.latchedBytesLeft = 0;
    }
    // Other commands concern other channels or modes and are ignored.
    return;
  }
  if (port == kTimerDataPort) {
    if (!pc.reloadHighNext) {
      pc.reloadLow = value;
      pc.reloadHighNext = true;
      return;
    }
    pc.reloadHighNext = false;
    const uint32_t reload = static_cast<uint32_t>(value) << 8 | pc.reloadLow;
    pc.reload = reload == 0 ? 65536 : reload;
    pc.counting = true;
    pc.periodStart = now;
    pc.nextBoundary = now + PeriodTime(pc);
    ++pc.restarts;
    return;
  }
  if (port == kFloppyOutputPort) pc.floppyOutput = value;
}

uint8_t ReadEmulatedPort(EmulatedPc& pc, PcTime now, uint16_t port) {
  AdvanceEmulatedPc(pc, now);
  if (port != kTimerDataPort) return 0xFF;  // the control port cannot be read
  uint16_t count;
  if (pc.latchedBytesLeft > 0) {
    count = pc.latchedCount;
    --pc.latchedBytesLeft;
  } else {
    count = LiveTimerCount(pc, now);
  }
  const bool high = pc.readHighNext;
  pc.readHighNext = !pc.readHighNext;
  return static_cast<uint8_t>(high ? count >> 8 : count & 0xFF);
}

}  // namespace veltron
