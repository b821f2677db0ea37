// The interactive file monitor.
#pragma once

#include <cstdint>

namespace veltron {

// Opens the monitor on the current target with a command ("D" dump,
// "U" unassemble) at a file address; returns when the user leaves it.
void FileMonitor(char command, int32_t address);

// The command handler of both views: current is the file address the view
// stands at; address gets the new view address, or -1 where the view stays.
void RunCommand(uint8_t key, int32_t current, int32_t& address);

}  // namespace veltron
