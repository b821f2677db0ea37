// The x87 opcodes D8h to DFh and Borland's floating-point emulator
// interrupts INT 34h to INT 3Eh, which stand for a WAIT and an x87 opcode.
// The mnemonics, sizes and operand forms come from the x87 row tables.
#include "disasm/decoder.h"

namespace veltron::disasm {

namespace {

// INT 3Ch: the segment override in bits 6 and 7 of the byte after it.
constexpr int8_t emulatorSegments[4] = {segmentDS, segmentSS, segmentCS, segmentES};

bool IsPrefixByte(uint8_t value) {
  switch (value) {
    case 0x26: case 0x2E: case 0x36: case 0x3E:
    case 0x64: case 0x65: case 0x66: case 0x67:
      return true;
    default:
      return false;
  }
}

// Whether no WAIT byte precedes the instruction (prefix bytes in between are
// stepped over): the mnemonic then gets its "N". Reads only bytes before
// current, and never before the start of the caller's bytes.
bool NoWaitBefore(const Decoder& d) {
  size_t pos = d.current < d.bytes.size() ? d.current : d.bytes.size();
  while (pos > 0 && IsPrefixByte(d.bytes[pos - 1])) --pos;
  return pos == 0 || d.bytes[pos - 1] != 0x9B;
}

// INT 3Eh: "F87-INT:" and the function's name, or the word and "???".
void EmulatorCall(Instruction& insn, uint16_t word) {
  insn.mnemonic = "F87-INT:";
  if ((word >> 8) == 0x90) {
    for (const EmulatorFunction& function : EmulatorFunctions) {
      if (function.code != (word & 0xFF)) continue;
      for (char c : function.name) insn.suffix[insn.suffixSize++] = c;
      return;
    }
  }
  for (int shift = 12; shift >= 0; shift -= 4) insn.suffix[insn.suffixSize++] = kHexDigits[(word >> shift) & 0xF];
  for (int i = 0; i < 3; ++i) insn.suffix[insn.suffixSize++] = '?';
}

void StackRegister(Operand& operand, int number) {
  operand.kind = OperandKind::Register;
  operand.registerClass = RegisterClass::Stack;
  operand.reg = static_cast<uint8_t>(number);
}

void StackTop(Operand& operand) {
  operand.kind = OperandKind::Text;
  operand.text = "ST";
}

}  // namespace

void SetFpuMnemonic(Instruction& insn, std::string_view text) {
  const size_t blank = text.find(' ');
  insn.hasRest = blank != std::string_view::npos;
  insn.mnemonic = insn.hasRest ? text.substr(0, blank) : text;
  insn.mnemonicRest = insn.hasRest ? text.substr(blank + 1) : std::string_view();
}

bool IsEmulatorForm(Decoder& d) {
  if (d.insn.twoByteOpcode || ByteAt(d, d.current) != 0xCD) return false;
  if (d.current + 1 >= d.bytes.size()) return false;  // INT then lacks its number
  const uint8_t number = d.bytes[d.current + 1];
  return number >= 0x34 && number <= 0x3E;
}

void DecodeFpu(Decoder& d, bool emulator) {
  Instruction& insn = d.insn;
  uint8_t opcode = 0;
  if (emulator) {
    d.current += 1;
    insn.length += 1;
    const uint8_t number = ByteAt(d, d.current);
    if (number == 0x3D) {
      insn.mnemonic = "NOP;WAIT";
      return;
    }
    if (number == 0x3E) {
      const uint16_t word = static_cast<uint16_t>(ByteAt(d, d.current + 1) | ByteAt(d, d.current + 2) << 8);
      d.current += 2;
      insn.length += 2;
      EmulatorCall(insn, word);
      return;
    }
    if (number == 0x3C) {
      const uint8_t x = ByteAt(d, d.current + 1);
      insn.segmentOverride = emulatorSegments[x >> 6];
      opcode = static_cast<uint8_t>(0xD8 + (x & 7));
      d.current += 1;
      insn.length += 1;
    } else {
      opcode = static_cast<uint8_t>(0xD8 + (number - 0x34));
    }
    insn.waitPrefix = true;
  } else {
    opcode = ByteAt(d, d.current);
  }

  const uint8_t m = ByteAt(d, d.current + 1);
  const int reg = (m >> 3) & 7;
  const int rm = m & 7;
  const int row = opcode - 0xD8;
  Operand& first = insn.operands[0];
  if ((m >> 6) < 3) {
    const FpuMemoryRow& form = FpuMemoryRows[row][reg];
    DecodeModRM(d, m, 'M', 'd', first);
    first.size = form.size;
    SetFpuMnemonic(insn, form.mnemonic);
    insn.noWait = form.noWait && NoWaitBefore(d);
    return;
  }
  if (!d.modrmCounted) {
    d.modrmCounted = true;
    insn.length += 1;
  }
  for (const FpuSpecialForm& special : FpuSpecialForms) {
    if (special.opcode == opcode && special.modrm == m) {
      SetFpuMnemonic(insn, special.mnemonic);
      insn.noWait = special.noWait && NoWaitBefore(d);
      return;
    }
  }
  const FpuRegisterRow& form = FpuRegisterRows[row][reg];
  if (form.byRm != nullptr) {
    SetFpuMnemonic(insn, form.byRm[rm]);
    return;
  }
  SetFpuMnemonic(insn, form.mnemonic);
  switch (form.operands) {
    case StackOperands::None: break;
    case StackOperands::Single: StackRegister(first, rm); break;
    case StackOperands::ToTop:
      StackTop(first);
      StackRegister(insn.operands[1], rm);
      break;
    case StackOperands::FromTop:
      StackRegister(first, rm);
      StackTop(insn.operands[1]);
      break;
  }
}

}  // namespace veltron::disasm
