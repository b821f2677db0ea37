#include "cpu/processor.h"

#include "cpu/hardware.h"
#include "support/format.h"

namespace veltron {

ProcessorInfo processorInfo;

bool RunCpuid(uint32_t function, CpuidRegisters& registers) {
  // The fault trap (vectors 06h, 0Dh and 13h, skip the two-byte instruction,
  // interrupts off meanwhile) belongs to the machine: the hardware record
  // answers the vector it took, 0 when CPUID ran.
  return Hardware().executeCpuid(function, registers) == 0;
}

uint8_t VendorCodeOf(std::string_view vendor) {
  if (vendor.size() < 3) return 0;
  const std::string code = UpperCase(vendor.substr(0, 3));
  // Only whole entries count, so a text such as "EN,x" or "T" finds nothing.
  for (size_t start = 0; start + 3 <= VendorCodeTable.size(); start += 4) {
    if (VendorCodeTable.substr(start, 3) == code) return static_cast<uint8_t>(start / 4 + 1);
  }
  return 0;
}

void IdentifyVendor() {
  processorInfo.vendor = "None";
  CpuidRegisters registers;
  if (!RunCpuid(0, registers)) return;
  const std::string text =
      FourCharText(registers.ebx) + FourCharText(registers.edx) + FourCharText(registers.ecx);
  processorInfo.vendor = text.substr(0, 12);
  processorInfo.vendorCode = VendorCodeOf(processorInfo.vendor);
}

bool ProtectedModeActive() { return (Hardware().readMachineStatusWord() & 0x0001) != 0; }

void IdentifyProcessor() {
  processorInfo = ProcessorInfo{};
  CpuidRegisters registers;
  processorInfo.cpuidOk = RunCpuid(1, registers);
  IdentifyVendor();
  processorInfo.protectedMode = ProtectedModeActive();
  processorInfo.tscUsable =
      processorInfo.cpuidOk && (registers.edx & kFeatureTsc) != 0 && !processorInfo.protectedMode;
  processorInfo.signature = processorInfo.cpuidOk ? registers.eax : 0;
  processorInfo.features = registers.edx;
  processorInfo.family = static_cast<uint8_t>((processorInfo.signature >> 8) & 0x0F);
  processorInfo.model = static_cast<uint8_t>((processorInfo.signature >> 4) & 0x0F);
  processorInfo.stepping = static_cast<uint8_t>(processorInfo.signature & 0x0F);
}

}  // namespace veltron
