// The processors this process may run on.
#pragma once

namespace veltron {

// Cores in the process's affinity mask (at least 1); where that cannot be
// read, the machine's core count.
unsigned AllowedCores();

}  // namespace veltron
