// The machine under the processor identification and the clock
// measurement: one record of plain function pointers, chosen at run time.
// The host machine (the default) runs the real CPUID and RDTSC and presents
// an emulated PC timer; the simulated machine (simulated_machine.h) is a
// deterministic stand-in with virtual time.
#pragma once

#include <cstdint>

#include "cpu/processor.h"

namespace veltron {

inline constexpr uint16_t kTimerDataPort = 0x40;              // interval timer channel 0
inline constexpr uint16_t kTimerControlPort = 0x43;
inline constexpr uint16_t kFloppyOutputPort = 0x3F2;          // floppy controller's digital output register
inline constexpr uint8_t kTimerProgramCommand = 0x34;         // channel 0, low/high, mode 2, binary
inline constexpr uint8_t kTimerLatchCommand = 0x00;           // latch channel 0

struct HardwareOps {
  const char* name;
  // Switches the machine's asynchronous timer interrupt on and off; the
  // clock measurement brackets its work with these.
  void (*startDevices)();
  void (*stopDevices)();
  // CPUID under the fault trap: 0 when it ran, else the vector number that
  // the trap took (6, 13 or 19), the registers then unchanged.
  int (*executeCpuid)(uint32_t function, CpuidRegisters& registers);
  uint16_t (*readMachineStatusWord)();  // SMSW
  uint64_t (*readTsc)();                // RDTSC
  uint32_t (*readTickCount)();          // the double word at 0040:006Ch
  uint8_t (*readTickByte)();            // the byte at 0040:006Ch, a plain memory read
  // The runtime's delay loop: counter (DX:AX) is decremented per pass until
  // the decrement borrows or the tick byte differs from tickByte (BL);
  // answers the final counter.
  uint32_t (*runDelayLoop)(uint32_t counter, uint8_t tickByte);
  void (*writePort)(uint16_t port, uint8_t value);
  uint8_t (*readPort)(uint16_t port);
  void (*disableInterrupts)();
  void (*enableInterrupts)();
  // INT 2Fh, AX = 1600h: AX as it comes back.
  uint16_t (*windowsInstallationCheck)();
  // INT 2Fh, AX = 1684h, BX = 0005h: the Virtual Timer Device's entry
  // point (segment:offset), 0 when there is none.
  uint32_t (*virtualTimerEntry)();
  // Far call of the entry with AX = 0102h: the device's milliseconds.
  int32_t (*readVirtualTimer)(uint32_t entry);
};

// The machine in use; the host machine unless another was installed.
const HardwareOps& Hardware();
void UseHardware(const HardwareOps& ops);
void UseHostMachine();

extern const HardwareOps HostMachine;

// True while the host's emulated timer interrupt (its timer thread) runs.
bool HostTimerThreadRunning();

}  // namespace veltron
