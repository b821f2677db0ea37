// The dump of a program: bytes in hexadecimal and as characters, 16 to a line.
#pragma once

#include <cstdint>

#include "exe/program.h"
#include "support/text_sink.h"

namespace veltron {

// Address columns of the dump.
inline constexpr char kFileAddressColumn = 'P';     // file address, Hex8
inline constexpr char kLogicalAddressColumn = 'T';  // segment:offset of the first byte

// Dumps count bytes of the program from the file address start. A failed
// seek writes nothing; a failed read turns that byte and every later one into
// " ##" with "#" in the character column.
void DumpBytes(Examination& examination, int32_t start, int32_t count, char column, TextSink& out);

}  // namespace veltron
