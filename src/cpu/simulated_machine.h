// A deterministic machine for exercising the identification and the clock
// measurement: virtual time that advances by a fixed amount per operation,
// a time-stamp counter of chosen rate, the emulated PC timer and BIOS tick,
// and a processor with or without CPUID, in real or protected mode.
#pragma once

#include <cstdint>
#include <string_view>

#include "cpu/emulated_pc.h"
#include "cpu/hardware.h"
#include "cpu/processor.h"

namespace veltron {

// The function-0 registers of a vendor text (12 characters, fewer are
// padded with zero bytes): EBX, EDX, ECX, each lowest byte first.
CpuidRegisters VendorRegisters(std::string_view text);

struct SimulatedMachineSetup {
  // The processor.
  bool hasCpuid = true;
  CpuidRegisters vendorRegisters = VendorRegisters("GenuineIntel");
  uint32_t signature = 0x543;
  uint32_t features = kFeatureTsc;
  bool protectedMode = false;      // the PE bit of the machine status word
  double tscRate = 200e6;          // time-stamp counts per second
  uint64_t tscStart = 0;

  // The PC at virtual time 0.
  uint32_t tickCount = 0;
  uint16_t timerCounter = 0;       // live count of channel 0; 0: a period has just begun
  bool interruptsEnabled = true;
  PcTime tickDelay = 0;            // from a period boundary to the tick count's change

  // Windows underneath: AX as the installation check leaves it (1600h:
  // unchanged, no Windows), and the Virtual Timer Device.
  uint16_t windowsCheckAx = 0x1600;
  uint32_t vtdEntry = 0;
  int32_t virtualTimerStart = 0;   // the device's milliseconds at time 0

  // How long each operation takes (all must be above 0 for the waits to end).
  PcTime portAccessTime = kCountTime;
  PcTime memoryReadTime = kCountTime / 4;
  PcTime tscReadTime = kCountTime / 64;
  PcTime delayLoopPassTime = kCountTime / 32;
};

struct SimulatedMachine {
  SimulatedMachineSetup setup;
  EmulatedPc pc;
  PcTime now = 0;
  bool devicesRunning = false;
  int deviceSessions = 0;          // how often the devices were started
  int cpuidExecutions = 0;
};

extern SimulatedMachine simulatedMachine;
extern const HardwareOps SimulatedHardware;

// Resets the simulated machine to the setup and installs it as the machine in use.
void UseSimulatedMachine(const SimulatedMachineSetup& setup = {});

// Lets virtual time pass, with the timer interrupts it brings.
void AdvanceSimulatedTime(PcTime duration);

// The time-stamp counter and the seconds at a virtual time.
uint64_t SimulatedTsc(PcTime time);
double SimulatedSeconds(PcTime time);

}  // namespace veltron
