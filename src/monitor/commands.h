// The monitor's commands with typed input beyond an address: search and its
// repetition, patch, and load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor.h"

namespace veltron {

// Hexadecimal bytes separated by blanks and commas; a token gives its low
// byte first. An unreadable pair writes "oops,???" and ends the list.
std::vector<uint8_t> ParseHexBytes(std::string_view text);

// Each answers the new view address (or -1 where the view stays).
int32_t SearchCommand(MonitorState& monitor, bool again, int32_t current);
int32_t PatchCommand(MonitorState& monitor, int32_t current);
int32_t LoadCommand(MonitorState& monitor, int32_t current);
// Switches between a packed file and its unpacked program (read-only), and
// back; the address to show, or -1 when nothing was switched.
int32_t UnpackedViewCommand(MonitorState& monitor);

}  // namespace veltron
