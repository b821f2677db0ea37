// What the run asks of the analyses and repairs, set by the driver from
// the command line before the first file.
#pragma once

#include <cstdint>

namespace veltron {

struct RepairSettings {
  bool traceMatches = false;  // every comparison and search is traced (/DEB)
  uint16_t newDivisor = 255;  // the divisor a repair writes (/BRUTE's value, the dialogue's choice)
};
extern RepairSettings repairSettings;

}  // namespace veltron
