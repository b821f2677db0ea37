// The listing line of a decoded instruction: prefix text and mnemonic,
// padded to six characters, then the operands separated by commas.
#include <cstring>

#include "disasm/decoder.h"
#include "disasm/disasm.h"

namespace veltron::disasm {

namespace {

const std::string_view scaleTexts[4] = {"", "2*", "4*", "8*"};

// Appends to a buffer that is large enough for the longest line the decoder
// can make (a prefix text of 255 characters and three operands).
class LineBuffer {
 public:
  void Put(char c) { text_[size_++] = c; }
  void Put(std::string_view s) {
    std::memcpy(text_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  // digits hexadecimal digits of value, most significant first.
  void Hex(uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) text_[size_++] = kHexDigits[(value >> (4 * i)) & 0xF];
  }
  size_t Size() const { return size_; }
  void Resize(size_t size) { size_ = size; }
  const char* Data() const { return text_; }

 private:
  static constexpr size_t capacity = 512;
  char text_[capacity];
  size_t size_ = 0;
};

void PutRegister(LineBuffer& out, const Operand& operand) {
  const int reg = operand.reg & 7;
  switch (operand.registerClass) {
    case RegisterClass::General:
      switch (operand.size) {
        case 'w': out.Put(Registers16[reg]); break;
        case 'b': out.Put(Registers8[reg]); break;
        case 'd':
          out.Put('E');
          out.Put(Registers16[reg]);
          break;
        default: out.Put("??"); break;
      }
      return;
    case RegisterClass::Segment: out.Put(SegmentRegisters[reg]); return;
    case RegisterClass::Control: out.Put("CR"); break;
    case RegisterClass::Debug: out.Put("DR"); break;
    case RegisterClass::Test: out.Put("TR"); break;
    case RegisterClass::Mmx: out.Put("MM"); break;
    case RegisterClass::Stack:
      out.Put("ST(");
      out.Put(static_cast<char>('0' + reg));
      out.Put(')');
      return;
  }
  out.Put(static_cast<char>('0' + reg));
}

// The segment override and the size keyword in front of a memory operand:
// ES:BYTE PTR[BX]. The default segment is never shown.
void PutKeyword(LineBuffer& out, const Instruction& insn, char size) {
  if (insn.segmentOverride != noSegment) {
    out.Put(SegmentRegisters[insn.segmentOverride]);
    out.Put(':');
  }
  switch (size) {
    case 'b': out.Put("BYTE PTR"); break;
    case 'w': out.Put("WORD PTR"); break;
    case 't': out.Put("TBYTE PTR"); break;
    case 'p':
    case 'x': break;
    default:
      if ((size >= 'a' && size <= 'z') || (size >= 'A' && size <= 'Z')) {
        out.Put(size >= 'a' ? static_cast<char>(size - 'a' + 'A') : size);
        out.Put("WORD PTR");
      }
      break;
  }
}

// A field as hexadecimal digits of its magnitude; a far address as
// segment:offset.
void PutField(LineBuffer& out, const Operand& operand) {
  const int digits = 2 * operand.fieldBytes;
  if (operand.far && digits > 4) {
    out.Hex(operand.value >> (4 * (digits - 4)), 4);
    out.Put(':');
    out.Hex(operand.value, digits - 4);
    return;
  }
  out.Hex(operand.value, digits);
}

void PutMemory(LineBuffer& out, const Operand& operand) {
  out.Put('[');
  if (operand.base >= 0) {
    if (operand.address32) out.Put('E');
    out.Put(Registers16[operand.base & 7]);
  }
  if (operand.index >= 0) {
    if (operand.base >= 0) out.Put('+');
    out.Put(scaleTexts[operand.scale & 3]);
    if (operand.address32) out.Put('E');
    out.Put(Registers16[operand.index & 7]);
  }
  if (operand.fieldBytes > 0) {
    // After a base or index register the displacement is signed.
    if (operand.base >= 0 || operand.index >= 0) out.Put(operand.negative ? '-' : '+');
    PutField(out, operand);
  }
  out.Put(']');
}

void PutOperand(LineBuffer& out, const Instruction& insn, const Operand& operand) {
  if (operand.memory) PutKeyword(out, insn, operand.size);
  switch (operand.kind) {
    case OperandKind::None:
    case OperandKind::SizeOnly:
      break;
    case OperandKind::Text: out.Put(operand.text); break;
    case OperandKind::Register: PutRegister(out, operand); break;
    case OperandKind::Memory: PutMemory(out, operand); break;
    case OperandKind::Immediate: PutField(out, operand); break;
    case OperandKind::Jump:
      out.Put(operand.negative ? '-' : '+');
      PutField(out, operand);
      out.Put(" (");
      if (operand.longTarget) {
        out.Hex(static_cast<uint32_t>(operand.target), 8);
      } else {
        out.Hex(static_cast<uint16_t>(operand.target), 4);
      }
      out.Put(')');
      break;
    case OperandKind::String:
      if (insn.segmentOverride == noSegment) {
        out.Put(operand.type == 'X' ? "[ES:DI]" : "[DS:SI]");
      } else {
        out.Put(operand.type == 'X' ? "[DI]" : "[SI]");
      }
      break;
  }
}

}  // namespace

size_t FormatInstruction(const Instruction& insn, char* line) {
  LineBuffer out;
  out.Put(std::string_view(insn.prefixText, insn.prefixSize));
  if (insn.waitPrefix) out.Put("WAIT;");
  const std::string_view word = insn.mnemonic;
  if (insn.noWait && !word.empty()) {
    out.Put(word[0]);
    out.Put('N');
    out.Put(word.substr(1));
  } else {
    out.Put(word);
  }
  out.Put(std::string_view(insn.suffix, insn.suffixSize));
  while (out.Size() < 6) out.Put(' ');

  // A string instruction without a segment override shows no operands.
  if (!insn.isString || insn.hasOverride) {
    out.Put(' ');
    if (insn.hasRest) {
      out.Put(insn.mnemonicRest);
      out.Put(' ');
    }
    PutOperand(out, insn, insn.operands[0]);
    for (int i = 1; i < 3; ++i) {
      const size_t before = out.Size();
      out.Put(',');
      PutOperand(out, insn, insn.operands[i]);
      if (out.Size() == before + 1) out.Resize(before);  // an empty operand
    }
  }
  const size_t size = out.Size() < disasmLineLimit ? out.Size() : disasmLineLimit;
  std::memcpy(line, out.Data(), size);
  return size;
}

}  // namespace veltron::disasm
