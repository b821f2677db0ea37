// The monitor's addresses: the segment of logical input, the goto commands
// and the hexadecimal input they read. The address forms and conversions
// themselves are the format layer's (exe/address.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "exe/address.h"

namespace veltron {

// The segment number of the last line the unassemble view classified,
// FFFFh after a line without segment; the default segment of logical input.
extern uint16_t currentSegment;

// The file address of a logical address typed as text, or -1.
int32_t GotoLogical(std::string_view text, int32_t current);

// Reads a hexadecimal number of at most 8 significant digits, no prefix and
// no blanks, as a 32-bit signed value.
bool ParseHexNumber(std::string_view text, int32_t& value);

// The goto commands; each answers the new view address or -1.
int32_t GotoCommand(int32_t current);          // G
int32_t GotoLogicalCommand(int32_t current);   // #
int32_t GotoRelativeCommand();                 // +
int32_t DosEntryCommand();                     // M
int32_t OriginalEntryCommand();                // O

}  // namespace veltron
