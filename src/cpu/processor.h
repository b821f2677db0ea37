// Processor identification: CPUID (under the fault trap where the machine
// has one), the vendor code, family, model and stepping, and whether the
// time-stamp counter may be used for the clock measurement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltron {

// The four registers of one CPUID execution, in the order EAX, EBX, EDX, ECX.
struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t edx = 0;
  uint32_t ecx = 0;
};

// Filled once at start-up by IdentifyProcessor.
struct ProcessorInfo {
  bool cpuidOk = false;     // CPUID function 1 ran without a fault
  uint32_t signature = 0;   // EAX of function 1; 0 without CPUID
  uint32_t features = 0;    // EDX of function 1
  uint8_t family = 0;
  uint8_t model = 0;
  uint8_t stepping = 0;
  std::string vendor;       // at most 12 characters; "None" without CPUID
  uint8_t vendorCode = 0;   // 1..10 from VendorCodeTable, 0 when not listed
  bool protectedMode = false;
  bool tscUsable = false;
};

extern ProcessorInfo processorInfo;

// Ten three-letter codes; code k starts at character 4k - 3.
inline constexpr std::string_view VendorCodeTable = "GEN,AUT,CYR,CEN,UMC,NEX,IBM,RIS,NAT,ATI";

// Bit 4 of the feature flags: the processor has a time-stamp counter.
inline constexpr uint32_t kFeatureTsc = 1u << 4;

// Executes CPUID with EAX = function; false when the instruction faulted
// (the registers are then left as they were).
bool RunCpuid(uint32_t function, CpuidRegisters& registers);

// The code of a vendor text: its first three characters, upper-cased,
// as one whole entry of VendorCodeTable; 0 when there is none.
uint8_t VendorCodeOf(std::string_view vendor);

// Sets processorInfo.vendor and processorInfo.vendorCode.
void IdentifyVendor();

// The PE bit of the machine status word.
bool ProtectedModeActive();

// Fills processorInfo from scratch.
void IdentifyProcessor();

}  // namespace veltron
