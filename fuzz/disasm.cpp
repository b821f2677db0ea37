// DisassembleInstruction over a span, instruction after instruction as the
// unassemble view walks it. Byte 0: bit 0 chooses 32-bit code; bytes 1 to 4
// the address of the first byte (little-endian); the rest is the code.
// Besides the sanitizers, the target checks the promises of the interface:
// a length of at least 1 that stays inside the span, a line of at most
// disasmLineLimit characters, and length 1 at the end of the span.
#include <cstdlib>
#include <span>
#include <string>

#include "disasm/disasm.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const veltron::DisasmOptions options =
      (data[0] & 1) != 0 ? veltron::disasmCode32Options : veltron::disasmCode16Options;
  const uint32_t address = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                           static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
  const std::span<const uint8_t> code(data + 5, size - 5);
  std::string line;
  size_t position = 0;
  while (position < code.size()) {
    size_t length = 0;
    veltron::DisassembleInstruction(address + static_cast<uint32_t>(position), code, position, options, line, length);
    Check(length >= 1 && length <= code.size() - position);
    Check(!line.empty() && line.size() <= veltron::disasmLineLimit);
    position += length;
  }
  size_t length = 0;
  veltron::DisassembleInstruction(address, code, code.size(), options, line, length);
  Check(length == 1 && line.size() <= veltron::disasmLineLimit);
  return 0;
}
