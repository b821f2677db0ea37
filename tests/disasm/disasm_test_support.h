// Helpers shared by the disassembler tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "disasm/disasm.h"

namespace veltron::disasm_test {

// "8B 46 FE" -> bytes; blanks between the pairs are optional.
inline std::vector<uint8_t> HexBytes(std::string_view hex) {
  std::vector<uint8_t> bytes;
  std::string pair;
  for (char c : hex) {
    if (c == ' ') continue;
    pair += c;
    if (pair.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
      pair.clear();
    }
  }
  return bytes;
}

struct Decoded {
  std::string line;
  size_t length = 0;
};

inline Decoded Decode(const std::vector<uint8_t>& bytes, size_t position = 0,
                      DisasmOptions options = disasmCode16Options, uint32_t address = 0) {
  Decoded result;
  DisassembleInstruction(address, bytes, position, options, result.line, result.length);
  return result;
}

}  // namespace veltron::disasm_test
