// The dump of the open target: bytes in hexadecimal and as characters, 16 to a line.
#pragma once

#include <cstdint>

namespace veltron {

// Address columns of the dump.
inline constexpr char kFileAddressColumn = 'P';     // file address, Hex8
inline constexpr char kLogicalAddressColumn = 'T';  // segment:offset of the first byte

// Dumps count bytes of the open target from the file address start. A failed
// seek writes nothing; a failed read turns that byte and every later one into
// " ##" with "#" in the character column.
void DumpBytes(int32_t start, int32_t count, char column);

}  // namespace veltron
