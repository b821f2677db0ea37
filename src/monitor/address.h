// The monitor's addresses: the segment of logical input, the goto commands
// and the hexadecimal input they read. The address forms and conversions
// themselves are the format layer's (exe/address.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "exe/address.h"
#include "monitor/monitor.h"

namespace veltron {

// The file address of a logical address typed as text, or -1; the segment
// defaults to the run's current segment.
int32_t GotoLogical(MonitorState& monitor, std::string_view text, int32_t current);

// Reads a hexadecimal number of at most 8 significant digits, no prefix and
// no blanks, as a 32-bit signed value.
bool ParseHexNumber(std::string_view text, int32_t& value);

// The goto commands; each answers the new view address or -1.
int32_t GotoCommand(MonitorState& monitor, int32_t current);         // G
int32_t GotoLogicalCommand(MonitorState& monitor, int32_t current);  // #
int32_t GotoRelativeCommand(MonitorState& monitor);                  // +
int32_t DosEntryCommand(MonitorState& monitor);                      // M
int32_t OriginalEntryCommand(MonitorState& monitor);                 // O

}  // namespace veltron
