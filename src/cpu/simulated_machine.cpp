#include "cpu/simulated_machine.h"

#include <cmath>
#include <limits>

#include "cpu/clock.h"

namespace veltron {

SimulatedMachine simulatedMachine;

namespace {

SimulatedMachine& Sim() { return simulatedMachine; }

void CatchUp() { AdvanceEmulatedPc(Sim().pc, Sim().now); }

void Spend(PcTime duration) {
  Sim().now += duration;
  CatchUp();
}

void SimStartDevices() {
  Sim().devicesRunning = true;
  ++Sim().deviceSessions;
}

void SimStopDevices() { Sim().devicesRunning = false; }

int SimExecuteCpuid(uint32_t function, CpuidRegisters& registers) {
  ++Sim().cpuidExecutions;
  Spend(Sim().setup.memoryReadTime);
  if (!Sim().setup.hasCpuid) return 6;  // invalid opcode, trapped and skipped
  switch (function) {
    case 0:
      registers = Sim().setup.vendorRegisters;
      registers.eax = 1;
      break;
    case 1:
      registers = CpuidRegisters{Sim().setup.signature, 0, Sim().setup.features, 0};
      break;
    default:
      registers = CpuidRegisters{};
      break;
  }
  return 0;
}

uint16_t SimReadMachineStatusWord() { return Sim().setup.protectedMode ? 0x0001 : 0x0000; }

uint64_t SimReadTsc() {
  const uint64_t value = SimulatedTsc(Sim().now);
  Spend(Sim().setup.tscReadTime);
  return value;
}

uint32_t SimReadTickCount() {
  CatchUp();
  const uint32_t value = Sim().pc.tickCount;
  Spend(Sim().setup.memoryReadTime);
  return value;
}

uint8_t SimReadTickByte() { return static_cast<uint8_t>(SimReadTickCount() & 0xFF); }

// Worked out rather than run: pass k compares the tick byte at now + k
// passes, and the pass that starts with a counter of 0 borrows and ends.
uint32_t SimRunDelayLoop(uint32_t counter, uint8_t tickByte) {
  CatchUp();
  SimulatedMachine& m = Sim();
  const PcTime pass = m.setup.delayLoopPassTime;
  constexpr uint64_t kNoChange = std::numeric_limits<uint64_t>::max();
  uint64_t passes = kNoChange;
  if ((m.pc.tickCount & 0xFF) != tickByte) {
    passes = 1;
  } else if (m.pc.interruptsEnabled) {
    const PcTime at = NextTickDelivery(m.pc);
    if (at != kNever) passes = at <= m.now ? 1 : static_cast<uint64_t>((at - m.now + pass - 1) / pass);
  }
  if (passes <= counter) {
    Spend(static_cast<PcTime>(passes) * pass);
    return counter - static_cast<uint32_t>(passes);
  }
  Spend(static_cast<PcTime>(static_cast<uint64_t>(counter) + 1) * pass);
  return 0xFFFFFFFF;
}

void SimWritePort(uint16_t port, uint8_t value) {
  CatchUp();
  WriteEmulatedPort(Sim().pc, Sim().now, port, value);
  Spend(Sim().setup.portAccessTime);
}

uint8_t SimReadPort(uint16_t port) {
  CatchUp();
  const uint8_t value = ReadEmulatedPort(Sim().pc, Sim().now, port);
  Spend(Sim().setup.portAccessTime);
  return value;
}

void SimDisableInterrupts() { SetEmulatedInterrupts(Sim().pc, Sim().now, false); }
void SimEnableInterrupts() { SetEmulatedInterrupts(Sim().pc, Sim().now, true); }

uint16_t SimWindowsInstallationCheck() {
  Spend(Sim().setup.portAccessTime);
  return Sim().setup.windowsCheckAx;
}

uint32_t SimVirtualTimerEntry() {
  Spend(Sim().setup.portAccessTime);
  return Sim().setup.vtdEntry;
}

int32_t SimReadVirtualTimer(uint32_t) {
  const auto milliseconds = static_cast<int64_t>(std::floor(SimulatedSeconds(Sim().now) * 1000.0));
  Spend(Sim().setup.portAccessTime);
  return static_cast<int32_t>(Sim().setup.virtualTimerStart + milliseconds);
}

}  // namespace

const HardwareOps SimulatedHardware = {
    "simulated",
    SimStartDevices,
    SimStopDevices,
    SimExecuteCpuid,
    SimReadMachineStatusWord,
    SimReadTsc,
    SimReadTickCount,
    SimReadTickByte,
    SimRunDelayLoop,
    SimWritePort,
    SimReadPort,
    SimDisableInterrupts,
    SimEnableInterrupts,
    SimWindowsInstallationCheck,
    SimVirtualTimerEntry,
    SimReadVirtualTimer,
};

CpuidRegisters VendorRegisters(std::string_view text) {
  uint32_t words[3] = {0, 0, 0};
  for (size_t i = 0; i < text.size() && i < 12; ++i) {
    words[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * (i % 4));
  }
  CpuidRegisters registers;
  registers.ebx = words[0];
  registers.edx = words[1];
  registers.ecx = words[2];
  return registers;
}

void UseSimulatedMachine(const SimulatedMachineSetup& setup) {
  SimulatedMachine& m = Sim();
  m = SimulatedMachine{};
  m.setup = setup;
  const PcTime elapsed = static_cast<PcTime>((65536 - setup.timerCounter) % 65536) * kCountTime;
  ResetEmulatedPc(m.pc, setup.tickCount, -elapsed);
  m.pc.interruptsEnabled = setup.interruptsEnabled;
  m.pc.tickDelay = setup.tickDelay;
  UseHardware(SimulatedHardware);
}

void AdvanceSimulatedTime(PcTime duration) { Spend(duration); }

double SimulatedSeconds(PcTime time) { return static_cast<double>(time) / kCountTime * TimerPeriod; }

uint64_t SimulatedTsc(PcTime time) {
  return Sim().setup.tscStart + static_cast<uint64_t>(std::floor(SimulatedSeconds(time) * Sim().setup.tscRate));
}

}  // namespace veltron
