// The unassemble view: pages of ten lines, disassembled in code and labelled
// bytes everywhere else.
#pragma once

#include <cstdint>

#include "monitor/address.h"
#include "monitor/monitor.h"

namespace veltron {

// The 8-character label of a data line's region; empty for code regions.
const char* RegionLabel(AddressRegion region);

// Pages through the file from address until the user presses "Q" or "D";
// command gets that key, address the start of the last page for "D".
void UnassembleView(MonitorState& monitor, int32_t& address, char& command);

}  // namespace veltron
