// The emulated PC that the clock measurement talks to: interval timer
// channel 0, the timer interrupt and the BIOS tick count it advances.
//
// The model is a plain record driven by the caller's clock: every operation
// takes the present time, and AdvanceEmulatedPc delivers the timer
// interrupts that have become due. The host machine feeds it from the
// monotonic clock, the simulated machine from its virtual time.
#pragma once

#include <cstdint>
#include <limits>

#include "cpu/clock.h"
#include "cpu/hardware.h"

namespace veltron {

// Time in the emulated PC, in 1/65536 of one interval-timer count, so that
// a timer count and a tick period are exact whole numbers.
using PcTime = int64_t;

inline constexpr PcTime kCountTime = 65536;                   // one timer count
inline constexpr PcTime kPeriodTime = 65536 * kCountTime;     // one BIOS tick period
inline constexpr PcTime kNever = std::numeric_limits<PcTime>::max();

struct EmulatedPc {
  // BIOS data area, 0040:006Ch.
  uint32_t tickCount = 0;

  // The timer interrupt. A period boundary raises it; it reaches the
  // processor tickDelay later, or, while interrupts are disabled, when they
  // are enabled again (every deferred tick is then counted).
  bool interruptsEnabled = true;
  uint32_t deferredTicks = 0;
  PcTime tickDelay = 0;
  PcTime raisedDeliveryAt = kNever;   // a raised interrupt not yet delivered

  // Channel 0.
  bool counting = true;               // false between a program command and its reload
  uint32_t reload = 65536;            // counts per period (a reload of 0 means 65,536)
  PcTime periodStart = 0;             // the present phase began here
  PcTime nextBoundary = kPeriodTime;  // end of the present period
  uint16_t heldCount = 0;             // the count shown while not counting
  uint8_t reloadLow = 0;
  bool reloadHighNext = false;        // write flip-flop
  bool readHighNext = false;          // read flip-flop
  uint8_t latchedBytesLeft = 0;
  uint16_t latchedCount = 0;
  uint32_t restarts = 0;              // bumped each time a reload restarts the period

  // Port 3F2h: accepted and otherwise ignored; the last value is kept.
  uint8_t floppyOutput = 0;
};

// A PC whose tick count is tickCount and whose channel 0 runs with the
// standard period, the present period having begun at periodStart.
void ResetEmulatedPc(EmulatedPc& pc, uint32_t tickCount, PcTime periodStart);

// Delivers every timer interrupt due up to now.
void AdvanceEmulatedPc(EmulatedPc& pc, PcTime now);

// When the next timer interrupt reaches the processor (kNever when none is
// due, for instance while the channel waits for its reload).
PcTime NextTickDelivery(const EmulatedPc& pc);

// The live (unlatched) count of channel 0; 0 stands for 65,536.
uint16_t LiveTimerCount(const EmulatedPc& pc, PcTime now);

void SetEmulatedInterrupts(EmulatedPc& pc, PcTime now, bool enabled);
void WriteEmulatedPort(EmulatedPc& pc, PcTime now, uint16_t port, uint8_t value);
uint8_t ReadEmulatedPort(EmulatedPc& pc, PcTime now, uint16_t port);

}  // namespace veltron
