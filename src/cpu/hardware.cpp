#include "cpu/hardware.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "cpu/clock.h"
#include "cpu/emulated_pc.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace veltron {

namespace {

const HardwareOps* installedHardware = &HostMachine;

// --- the host's emulated PC ------------------------------------------------------
//
// The emulated timer runs on the kernel's monotonic clock. Port accesses and
// tick-count reads bring the model up to the present under the lock; the
// timer thread stands in for the timer interrupt and writes each new tick
// count into biosTickWord at its period boundary, which is what the
// calibration loop, reading memory only, sees.

using SteadyClock = std::chrono::steady_clock;

constexpr double kPcTimePerNanosecond = static_cast<double>(kCountTime) / (TimerPeriod * 1e9);
constexpr double kPcTimePerSecond = static_cast<double>(kCountTime) / TimerPeriod;
// The timer thread sleeps until this long before a boundary and spins the
// rest, so that the tick word changes within microseconds of the boundary.
constexpr auto kSpinWindow = std::chrono::milliseconds(1);

struct HostPc {
  std::mutex lock;
  std::condition_variable wake;
  EmulatedPc pc;
  bool initialised = false;
  SteadyClock::time_point origin;
  std::thread timerThread;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> running{false};
};

HostPc& Host() {
  static HostPc host;
  return host;
}

// The emulated BIOS data area's tick count at 0040:006Ch. Its first byte
// is the tick byte (x86 stores the low byte first).
std::atomic<uint32_t> biosTickWord{0};

void Pause() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

PcTime HostNow() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - Host().origin);
  return static_cast<PcTime>(static_cast<double>(elapsed.count()) * kPcTimePerNanosecond);
}

SteadyClock::time_point SteadyTimeOf(PcTime time) {
  const auto ns = static_cast<int64_t>(static_cast<double>(time) / kPcTimePerNanosecond);
  return Host().origin + std::chrono::nanoseconds(ns);
}

// Called with the lock held.
void BringUpToDate(HostPc& host) {
  AdvanceEmulatedPc(host.pc, HostNow());
  biosTickWord.store(host.pc.tickCount, std::memory_order_release);
}

// Called with the lock held: the tick count starts as the number of timer
// periods since local midnight, the present period already under way.
void InitialiseHostPc(HostPc& host) {
  host.origin = SteadyClock::now();
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(wall.tv_nsec) / 1e9;
  const auto sinceMidnight = static_cast<PcTime>(seconds * kPcTimePerSecond);
  auto ticks = static_cast<uint32_t>(sinceMidnight / kPeriodTime);
  if (ticks >= TicksPerDay) ticks = TicksPerDay - 1;  // a leap second
  ResetEmulatedPc(host.pc, ticks, -(sinceMidnight % kPeriodTime));
  host.initialised = true;
}

void TimerThreadMain() {
  HostPc& host = Host();
  std::unique_lock<std::mutex> guard(host.lock);
  while (!host.stopRequested.load()) {
    BringUpToDate(host);
    const PcTime next = NextTickDelivery(host.pc);
    const uint32_t restarts = host.pc.restarts;
    const auto woken = [&] { return host.stopRequested.load() || host.pc.restarts != restarts; };
    if (next == kNever) {
      host.wake.wait(guard, woken);
      continue;
    }
    if (host.wake.wait_until(guard, SteadyTimeOf(next) - kSpinWindow, woken)) continue;
    guard.unlock();
    while (HostNow() < next && !host.stopRequested.load()) Pause();
    guard.lock();
  }
}

void HostStartDevices() {
  HostPc& host = Host();
  {
    std::lock_guard<std::mutex> guard(host.lock);
    if (!host.initialised) InitialiseHostPc(host);
    BringUpToDate(host);
  }
  if (host.running.load()) return;
  host.stopRequested.store(false);
  try {
    host.timerThread = std::thread(TimerThreadMain);
  } catch (const std::system_error&) {
    // No thread to be had: tick-byte reads then bring the tick up to date
    // themselves, and the delay loop ends by its borrow.
    return;
  }
  host.running.store(true);
}

void HostStopDevices() {
  HostPc& host = Host();
  if (!host.running.load()) return;
  {
    std::lock_guard<std::mutex> guard(host.lock);
    host.stopRequested.store(true);
  }
  host.wake.notify_all();
  host.timerThread.join();
  host.running.store(false);
}

// Brings the model up to date and answers the time of the access.
PcTime BeginAccess(HostPc& host) {
  if (!host.initialised) InitialiseHostPc(host);
  const PcTime now = HostNow();
  AdvanceEmulatedPc(host.pc, now);
  return now;
}

// A port access takes about one timer count, as on the ISA bus; the
// calibration of the timing relies on accesses taking time.
void IoDelay(PcTime accessTime) {
  while (HostNow() < accessTime + kCountTime) Pause();
}

int HostExecuteCpuid(uint32_t function, CpuidRegisters& registers) {
#if defined(__x86_64__)
  // Every x86-64 processor has CPUID; there is no fault to trap.
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(function, eax, ebx, ecx, edx);
  registers = CpuidRegisters{eax, ebx, edx, ecx};
  return 0;
#else
  (void)function;
  (void)registers;
  return 6;  // as if the invalid-opcode trap had skipped it
#endif
}

// The emulated PC runs in real mode.
uint16_t HostReadMachineStatusWord() { return 0; }

uint64_t HostReadTsc() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

uint32_t HostReadTickCount() {
  HostPc& host = Host();
  std::lock_guard<std::mutex> guard(host.lock);
  BeginAccess(host);
  biosTickWord.store(host.pc.tickCount, std::memory_order_release);
  return host.pc.tickCount;
}

uint8_t HostReadTickByte() {
  if (!Host().running.load()) return static_cast<uint8_t>(HostReadTickCount() & 0xFF);
  return static_cast<uint8_t>(biosTickWord.load(std::memory_order_acquire) & 0xFF);
}

uint32_t HostRunDelayLoop(uint32_t counter, uint8_t tickByte) {
#if defined(__x86_64__)
  // The runtime's own loop, with its 16-bit operands:
  //   SUB AX,1 / SBB DX,0 / JB out / CMP BL,[tick byte] / JE back
  // against the emulated tick byte that the timer thread advances.
  auto low = static_cast<uint16_t>(counter & 0xFFFF);
  auto high = static_cast<uint16_t>(counter >> 16);
  const void* tick = &biosTickWord;
  asm volatile(
      ".p2align 5\n"
      "1:\n\t"
      "subw $1, %%ax\n\t"
      "sbbw $0, %%dx\n\t"
      "jb 2f\n\t"
      "cmpb (%%rdi), %%bl\n\t"
      "je 1b\n"
      "2:\n"
      : "+a"(low), "+d"(high)
      : "D"(tick), "b"(tickByte)
      : "cc", "memory");
  return static_cast<uint32_t>(high) << 16 | low;
#else
  for (;;) {
    const bool borrow = counter == 0;
    --counter;
    if (borrow) return counter;
    if ((biosTickWord.load(std::memory_order_relaxed) & 0xFF) != tickByte) return counter;
  }
#endif
}

void HostWritePort(uint16_t port, uint8_t value) {
  HostPc& host = Host();
  PcTime accessTime;
  {
    std::lock_guard<std::mutex> guard(host.lock);
    accessTime = BeginAccess(host);
    WriteEmulatedPort(host.pc, accessTime, port, value);
  }
  // A restarted period moves the next boundary: wake the timer thread.
  host.wake.notify_all();
  IoDelay(accessTime);
}

uint8_t HostReadPort(uint16_t port) {
  HostPc& host = Host();
  PcTime accessTime;
  uint8_t value;
  {
    std::lock_guard<std::mutex> guard(host.lock);
    accessTime = BeginAccess(host);
    value = ReadEmulatedPort(host.pc, accessTime, port);
  }
  IoDelay(accessTime);
  return value;
}

void HostSetInterrupts(bool enabled) {
  HostPc& host = Host();
  std::lock_guard<std::mutex> guard(host.lock);
  SetEmulatedInterrupts(host.pc, BeginAccess(host), enabled);
  biosTickWord.store(host.pc.tickCount, std::memory_order_release);
}

void HostDisableInterrupts() { HostSetInterrupts(false); }
void HostEnableInterrupts() { HostSetInterrupts(true); }

// No Windows underneath: the check comes back as 0, and there is no
// Virtual Timer Device.
uint16_t HostWindowsInstallationCheck() { return 0; }
uint32_t HostVirtualTimerEntry() { return 0; }
int32_t HostReadVirtualTimer(uint32_t) { return 0; }

}  // namespace

const HardwareOps HostMachine = {
    "host",
    HostStartDevices,
    HostStopDevices,
    HostExecuteCpuid,
    HostReadMachineStatusWord,
    HostReadTsc,
    HostReadTickCount,
    HostReadTickByte,
    HostRunDelayLoop,
    HostWritePort,
    HostReadPort,
    HostDisableInterrupts,
    HostEnableInterrupts,
    HostWindowsInstallationCheck,
    HostVirtualTimerEntry,
    HostReadVirtualTimer,
};

const HardwareOps& Hardware() { return *installedHardware; }

void UseHardware(const HardwareOps& ops) { installedHardware = &ops; }

void UseHostMachine() { installedHardware = &HostMachine; }

bool HostTimerThreadRunning() { return Host().running.load(); }

}  // namespace veltron
