// The interactive file monitor.
#pragma once

#include <cstdint>

namespace veltron {

// Opens the monitor on the current target with a command ("D" dump,
// "U" unassemble) at a file address; returns when the user leaves it.
void FileMonitor(char command, int32_t address);

}  // namespace veltron
