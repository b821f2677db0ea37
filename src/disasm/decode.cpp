// Decoding one instruction into its record: prefix bytes, the opcode's
// compiled template, and the operands from the ModR/M and SIB bytes, the
// displacements, immediates and addresses that follow.
#include "disasm/decoder.h"

#include <cstring>

namespace veltron::disasm {

namespace {

// 16-bit memory forms by r/m: base and index register numbers.
constexpr int8_t memoryBase16[8] = {3, 3, 5, 5, 6, 7, 5, 3};   // BX BX BP BP SI DI BP BX
constexpr int8_t memoryIndex16[8] = {6, 7, 6, 7, -1, -1, -1, -1};  // SI DI SI DI

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads the next field of the size letter (upper case: signed) into the
// operand and counts it into the length.
void ReadField(Decoder& d, char sizeLetter, Operand& operand) {
  const bool isSigned = sizeLetter >= 'A' && sizeLetter <= 'Z';
  const char letter = Lower(sizeLetter);
  unsigned count = 0;
  switch (letter) {
    case 'b': count = 1; break;
    case 'w': count = 2; break;
    case 'd': count = 4; break;
    case 'p': count = d.insn.operandSize32 ? 6 : 4; break;
    default: count = 0; break;
  }
  const size_t at = d.start + d.insn.length;
  uint64_t value = 0;
  if (at + count <= d.bytes.size()) {
    for (unsigned i = 0; i < count; ++i) value |= static_cast<uint64_t>(d.bytes[at + i]) << (8 * i);
  } else {
    d.truncated = true;
  }
  const bool negative = isSigned && count > 0 && (value >> (8 * count - 1)) != 0;
  if (negative) value = (uint64_t{1} << (8 * count)) - value;
  operand.fieldBytes = static_cast<uint8_t>(count);
  operand.negative = negative;
  operand.far = letter == 'p';
  operand.value = value;
  d.insn.length += count;
}

// The reg field (bits 3 to 5) of the byte at pos. Read only for groups, so
// that an opcode at the end of the caller's bytes is not taken as truncated
// for want of a byte it never uses.
uint8_t RegFieldAt(Decoder& d, size_t pos) { return static_cast<uint8_t>((ByteAt(d, pos) >> 3) & 7); }

// The suffix byte of a 0Fh 0Fh instruction: the last byte, after the ModR/M
// byte, any SIB byte and any displacement. The address size is the one the
// operands will be formatted with (the 32-bit option applied).
uint8_t SuffixByte3DNow(Decoder& d) {
  const size_t modrmPos = d.current + 1;
  const uint8_t modrm = ByteAt(d, modrmPos);
  const int mod = modrm >> 6;
  const int rm = modrm & 7;
  size_t extra = 0;
  if (d.insn.addressSize32 != d.code32) {
    if (mod != 3 && rm == 4) {
      extra = 1;
      const uint8_t sib = ByteAt(d, modrmPos + 1);
      if (mod == 0 && (sib & 7) == 5) extra += 4;
    }
    if (mod == 0 && rm == 5) extra += 4;
    if (mod == 1) extra += 1;
    if (mod == 2) extra += 4;
  } else {
    if (mod == 0 && rm == 6) extra = 2;
    if (mod == 1) extra = 1;
    if (mod == 2) extra = 2;
  }
  return ByteAt(d, modrmPos + 1 + extra);
}

// Reads the opcode byte(s) at current and selects the compiled template.
void DecodeOpcode(Decoder& d, const CompiledTables& tables) {
  Instruction& insn = d.insn;
  const uint8_t first = ByteAt(d, d.current);
  OpcodeSlot slot;
  if (first == 0x0F) {
    d.current += 1;
    insn.twoByteOpcode = true;
    const uint8_t second = ByteAt(d, d.current);
    insn.length += 2;
    if (second == 0x0F) {
      // 3DNow!: the suffix byte selects the instruction and is counted last.
      insn.is3DNow = true;
      insn.entry = &tables.entries[tables.entry3DNow[SuffixByte3DNow(d)]];
      return;
    }
    slot = tables.map0F[second];
  } else {
    insn.length += 1;
    slot = tables.map[first];
  }
  const unsigned index = slot.group ? slot.entry + RegFieldAt(d, d.current + 1) : slot.entry;
  insn.entry = &tables.entries[index];
}

void ApplyPrefix(Decoder& d) {
  Instruction& insn = d.insn;
  const TemplateEntry& entry = *insn.entry;
  switch (entry.prefix) {
    case PrefixKind::Segment: insn.segmentOverride = entry.segment; break;
    case PrefixKind::AddressSize: insn.addressSize32 = true; break;
    case PrefixKind::OperandSize: insn.operandSize32 = true; break;
    case PrefixKind::Text:
      // The prefix text holds at most 255 characters.
      if (insn.prefixSize + entry.prefixText.size() <= sizeof insn.prefixText) {
        std::memcpy(insn.prefixText + insn.prefixSize, entry.prefixText.data(), entry.prefixText.size());
        insn.prefixSize = static_cast<uint16_t>(insn.prefixSize + entry.prefixText.size());
      }
      break;
    case PrefixKind::None: break;
  }
  d.current += 1;
}

// The memory form of a 32-bit ModR/M byte with r/m 4: the SIB byte follows.
void DecodeSib(Decoder& d, int mod, Operand& operand) {
  const uint8_t sib = ByteAt(d, d.start + d.insn.length);
  d.insn.length += 1;
  const int scale = sib >> 6;
  const int index = (sib >> 3) & 7;
  const int base = sib & 7;
  const bool noBase = mod == 0 && base == 5;
  operand.base = noBase ? int8_t{-1} : static_cast<int8_t>(base);
  operand.index = index == 4 ? int8_t{-1} : static_cast<int8_t>(index);
  operand.scale = index == 4 ? 0 : static_cast<uint8_t>(scale);
  if (noBase) {
    ReadField(d, operand.index < 0 ? 'd' : 'D', operand);
  } else if (mod == 1) {
    ReadField(d, 'B', operand);
  } else if (mod == 2) {
    ReadField(d, 'D', operand);
  }
}

void AppendSuffix(Instruction& insn, char c) {
  if (insn.suffixSize < sizeof insn.suffix) insn.suffix[insn.suffixSize++] = c;
}

char LastMnemonicChar(const Instruction& insn) {
  if (insn.suffixSize > 0) return insn.suffix[insn.suffixSize - 1];
  return insn.mnemonic.empty() ? '\0' : insn.mnemonic.back();
}

// A relative jump: a signed displacement; the target counts from the end of
// the instruction so far.
void DecodeJump(Decoder& d, char size, Operand& operand) {
  operand.kind = OperandKind::Jump;
  ReadField(d, size, operand);
  const int64_t displacement =
      operand.negative ? -static_cast<int64_t>(operand.value) : static_cast<int64_t>(operand.value);
  operand.target = static_cast<int64_t>(d.address) + static_cast<int64_t>(d.insn.length) + displacement;
  operand.longTarget = size == 'D' || operand.target >= 0x10000;
}

// A string operand: X addressed through DI, Y through SI.
void DecodeString(Decoder& d, char size, Operand& operand) {
  Instruction& insn = d.insn;
  operand.kind = OperandKind::String;
  operand.memory = true;
  insn.isString = true;
  if (insn.segmentOverride != noSegment) insn.hasOverride = true;
  if (LastMnemonicChar(insn) == 'S') AppendSuffix(insn, Upper(size));
}

void DecodeOperand(Decoder& d, const OperandCode& code, Operand& operand) {
  Instruction& insn = d.insn;
  switch (code.kind) {
    case OperandCode::Kind::Empty:
      return;
    case OperandCode::Kind::Literal:
      operand.kind = OperandKind::Text;
      operand.text = code.text;
      return;
    case OperandCode::Kind::SizedRegister:
      if (code.reg >= 0) {
        operand.kind = OperandKind::Register;
        operand.registerClass = RegisterClass::General;
        operand.reg = static_cast<uint8_t>(code.reg);
        operand.size = insn.operandSize32 ? 'd' : 'w';
      } else {
        operand.kind = OperandKind::Text;
        operand.text = insn.operandSize32 ? code.text32 : code.text;
      }
      return;
    case OperandCode::Kind::Code:
      break;
  }
  const char type = code.type;
  char size = code.size;
  if (size == 'v') size = insn.operandSize32 ? 'd' : 'w';
  if (size == 'V') size = insn.operandSize32 ? 'D' : 'W';
  operand.type = type;
  operand.size = size;
  switch (type) {
    case 'C': case 'D': case 'E': case 'G': case 'M':
    case 'P': case 'Q': case 'R': case 'S': case 'T':
      DecodeModRM(d, ByteAt(d, d.current + 1), type, size, operand);
      break;
    case 'I':
    case 'A':
      operand.kind = OperandKind::Immediate;
      ReadField(d, size, operand);
      break;
    case 'J':
      DecodeJump(d, Upper(size), operand);
      break;
    case 'O':
      operand.kind = OperandKind::Memory;
      operand.memory = true;
      operand.address32 = insn.addressSize32;
      ReadField(d, insn.addressSize32 ? 'd' : 'w', operand);
      break;
    case 'X':
    case 'Y':
      DecodeString(d, size, operand);
      break;
    case 'Z':
      // No text; with 32-bit operand size the size letter goes on the mnemonic.
      if (insn.operandSize32) AppendSuffix(insn, size);
      break;
    case 'F':
      operand.kind = OperandKind::SizeOnly;
      operand.memory = true;
      break;
    default:
      operand.kind = OperandKind::Text;
      operand.text = "??";
      break;
  }
}

}  // namespace

void DecodeModRM(Decoder& d, uint8_t modrm, char type, char size, Operand& operand) {
  const int mod = modrm >> 6;
  const int reg = (modrm >> 3) & 7;
  const int rm = modrm & 7;
  if (!d.modrmCounted) {
    d.modrmCounted = true;
    d.insn.length += 1;
  }
  operand.kind = OperandKind::Register;
  switch (type) {
    case 'C': operand.registerClass = RegisterClass::Control; operand.reg = static_cast<uint8_t>(reg); return;
    case 'D': operand.registerClass = RegisterClass::Debug; operand.reg = static_cast<uint8_t>(reg); return;
    case 'T': operand.registerClass = RegisterClass::Test; operand.reg = static_cast<uint8_t>(reg); return;
    case 'P': operand.registerClass = RegisterClass::Mmx; operand.reg = static_cast<uint8_t>(reg); return;
    case 'S': operand.registerClass = RegisterClass::Segment; operand.reg = static_cast<uint8_t>(reg); return;
    case 'G': operand.registerClass = RegisterClass::General; operand.reg = static_cast<uint8_t>(reg); return;
    case 'R': operand.registerClass = RegisterClass::General; operand.reg = static_cast<uint8_t>(rm); return;
    default: break;
  }

  // Types E, M and Q.
  const bool address32 = d.insn.addressSize32;
  if (mod == 3) {
    if (type == 'M') {
      operand.kind = OperandKind::Text;
      operand.text = "??";
    } else if (type == 'Q') {
      operand.registerClass = RegisterClass::Mmx;
      operand.reg = static_cast<uint8_t>(rm);
    } else if (size == 'w' || size == 'b' || size == 'd') {
      operand.registerClass = RegisterClass::General;
      operand.reg = static_cast<uint8_t>(rm);
    } else {
      // No register of that size: the memory form stays, without keyword.
      operand.kind = OperandKind::Memory;
      operand.address32 = address32;
      operand.base = address32 ? static_cast<int8_t>(rm) : memoryBase16[rm];
      operand.index = address32 ? int8_t{-1} : memoryIndex16[rm];
    }
    return;
  }
  operand.kind = OperandKind::Memory;
  operand.memory = true;
  operand.address32 = address32;
  if (address32) {
    if (rm == 4) {
      DecodeSib(d, mod, operand);
      return;
    }
    if (mod == 0 && rm == 5) {
      ReadField(d, 'd', operand);  // an address alone
      return;
    }
    operand.base = static_cast<int8_t>(rm);
    if (mod == 1) ReadField(d, 'B', operand);
    if (mod == 2) ReadField(d, 'D', operand);
    return;
  }
  if (mod == 0 && rm == 6) {
    ReadField(d, 'w', operand);  // an address alone
    return;
  }
  operand.base = memoryBase16[rm];
  operand.index = memoryIndex16[rm];
  if (mod == 1) ReadField(d, 'B', operand);
  if (mod == 2) ReadField(d, 'W', operand);
}

bool DecodeInstruction(Decoder& d, const CompiledTables& tables, std::span<const uint8_t> bytes,
                       size_t position, uint32_t address, bool code32) {
  d.bytes = bytes;
  d.start = position;
  d.current = position;
  d.address = address;
  d.code32 = code32;
  d.modrmCounted = false;
  d.truncated = false;
  Instruction& insn = d.insn;
  insn.length = 0;
  insn.operandSize32 = false;
  insn.addressSize32 = false;
  insn.segmentOverride = noSegment;
  insn.is3DNow = false;
  insn.twoByteOpcode = false;
  insn.isString = false;
  insn.hasOverride = false;
  insn.waitPrefix = false;
  insn.noWait = false;
  insn.hasRest = false;
  insn.suffixSize = 0;
  insn.prefixSize = 0;
  for (Operand& operand : insn.operands) operand = Operand{};

  DecodeOpcode(d, tables);
  while (!d.truncated && insn.entry->prefix != PrefixKind::None) {
    ApplyPrefix(d);
    DecodeOpcode(d, tables);
  }
  if (d.truncated) return false;
  if (code32) {
    insn.operandSize32 = !insn.operandSize32;
    insn.addressSize32 = !insn.addressSize32;
  }
  if (IsEmulatorForm(d)) {
    DecodeFpu(d, true);
  } else if (insn.entry->escape) {
    DecodeFpu(d, false);
  } else {
    const TemplateEntry& entry = *insn.entry;
    insn.mnemonic = insn.operandSize32 ? entry.mnemonic32 : entry.mnemonic16;
    for (int i = 0; i < 3; ++i) DecodeOperand(d, entry.operands[i], insn.operands[i]);
    if (insn.is3DNow) insn.length += 1;  // the suffix byte
  }
  return !d.truncated;
}

}  // namespace veltron::disasm
