// The entry of the disassembler: decode the instruction into its record,
// then write the line from it.
#include "disasm/disasm.h"

#include <cstring>

#include "disasm/decoder.h"

namespace veltron {

namespace {

// What an instruction that runs past the caller's bytes shows: "???" laid
// out like an undefined opcode.
constexpr std::string_view truncatedLine = "???    ";

}  // namespace

void DisassembleInstruction(uint32_t address, std::span<const uint8_t> bytes, size_t position,
                            DisasmOptions options, DisasmLine& line, size_t& length) {
  using namespace disasm;
  const auto truncated = [&](size_t size) {
    std::memcpy(line.text.data(), truncatedLine.data(), truncatedLine.size());
    line.size = truncatedLine.size();
    length = size;
  };
  if (position >= bytes.size()) {
    truncated(1);
    return;
  }
  const size_t available = bytes.size() - position;
  // One decoder per thread: the record is reused from call to call.
  thread_local Decoder decoder;
  if (!DecodeInstruction(decoder, Tables(), bytes, position, address, (options & disasmCode32) != 0) ||
      decoder.insn.length > available) {
    truncated(available);
    return;
  }
  line.size = FormatInstruction(decoder.insn, line.text.data());
  length = decoder.insn.length;
}

void DisassembleInstruction(uint32_t address, std::span<const uint8_t> bytes, size_t position,
                            DisasmOptions options, std::string& line, size_t& length) {
  DisasmLine text;
  DisassembleInstruction(address, bytes, position, options, text, length);
  line.assign(text.text.data(), text.size);
}

}  // namespace veltron
