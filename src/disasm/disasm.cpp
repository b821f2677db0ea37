// The entry of the disassembler: the per-instruction pipeline, the cutting
// of a template into mnemonic and operands, and the layout of the line.
#include "disasm/disasm.h"

#include "disasm/decoder.h"

namespace veltron {

namespace disasm {

void SplitTemplate(DecodeState& state) {
  const std::string& text = state.templateText;
  const size_t blank = text.find(' ');
  const size_t hash = text.find('#');
  const size_t comma = text.find(',');
  for (auto& operand : state.operands) operand.clear();

  size_t split = blank != std::string::npos ? blank : hash;
  if (split == std::string::npos) {
    state.mnemonic = text;
  } else {
    state.mnemonic.assign(text, 0, split);
    if (split == blank) ++split;
    if (comma == std::string::npos) {
      state.operands[0].assign(text, split);
    } else {
      if (comma > split) state.operands[0].assign(text, split, comma - split);
      const size_t second = text.find(',', comma + 1);
      if (second == std::string::npos) {
        state.operands[1].assign(text, comma + 1);
      } else {
        state.operands[1].assign(text, comma + 1, second - comma - 1);
        state.operands[2].assign(text, second + 1);
      }
    }
  }

  // "CBW/CWDE": the 16- or 32-bit form; "PUSHA/+D": the suffix for 32-bit.
  const size_t slash = state.mnemonic.find('/');
  if (slash != std::string::npos) {
    if (!state.operandSize32) {
      state.mnemonic.resize(slash);
    } else if (slash + 1 < state.mnemonic.size() && state.mnemonic[slash + 1] == '+') {
      state.mnemonic.erase(slash, 2);
    } else {
      state.mnemonic.erase(0, slash + 1);
    }
  }
}

std::string AssembleLine(const DecodeState& state) {
  std::string line = state.mnemonic;
  if (line.size() < 6) line.append(6 - line.size(), ' ');
  // A string instruction without a segment override shows no operands.
  if (!state.isString || state.hasOverride) {
    line += ' ';
    line += state.operands[0];
    for (int i = 1; i < 3; ++i) {
      if (state.operands[i].empty()) continue;
      line += ',';
      line += state.operands[i];
    }
  }
  // Join a displacement to its base: [BX+SI][12] gives [BX+SI+12].
  for (size_t pos = line.find("]["); pos != std::string::npos; pos = line.find("][", pos)) {
    const char next = pos + 2 < line.size() ? line[pos + 2] : '\0';
    if (next == '+' || next == '-') {
      line.erase(pos, 2);
    } else {
      line.replace(pos, 2, "+");
    }
  }
  if (line.size() > disasmLineLimit) line.resize(disasmLineLimit);
  return line;
}

namespace {

// What an instruction that runs past the caller's bytes shows: "???" laid
// out like an undefined opcode.
const std::string& TruncatedLine() {
  static const std::string line = [] {
    DecodeState state;
    state.mnemonic = "???";
    return AssembleLine(state);
  }();
  return line;
}

}  // namespace

}  // namespace disasm

void DisassembleInstruction(uint32_t address, std::span<const uint8_t> bytes, size_t position,
                            DisasmOptions options, std::string& line, size_t& length) {
  using namespace disasm;
  if (position >= bytes.size()) {
    line = TruncatedLine();
    length = 1;
    return;
  }
  const size_t available = bytes.size() - position;
  // One instance per thread keeps the capacity of its texts between calls.
  thread_local DecodeState state;
  ResetDecodeState(state, bytes, position, address, (options & disasmCode32) != 0);

  DecodeOpcode(state);
  while (!state.truncated && IsPrefixTemplate(state.templateText)) {
    ApplyPrefix(state);
    DecodeOpcode(state);
  }
  if (!state.truncated) {
    if (state.code32) {
      state.operandSize32 = !state.operandSize32;
      state.addressSize32 = !state.addressSize32;
    }
    if (IsEmulatorForm(state)) {
      DecodeFpu(state, true);
    } else if (state.templateText == "ESC:") {
      DecodeFpu(state, false);
    }
    SplitTemplate(state);
    for (int i = 0; i < 3; ++i) FormatOperand(state, i);
    if (state.is3DNow) state.length += 1;  // the suffix byte
    state.mnemonic.insert(0, state.prefixText);
  }
  if (state.truncated || state.length > available) {
    line = TruncatedLine();
    length = available;
    return;
  }
  line = AssembleLine(state);
  length = state.length;
}

}  // namespace veltron
