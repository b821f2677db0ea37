// Operand formatting: registers by size, memory operands from the ModR/M and
// SIB bytes with their displacements, immediates, far addresses, relative
// jump targets, string operands, size keywords and segment overrides.
#include "disasm/decoder.h"

#include <cctype>

namespace veltron::disasm {

namespace {

const std::string_view registers16[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
const std::string_view registers8[8] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
const std::string_view segmentRegisters[8] = {"ES", "CS", "SS", "DS", "FS", "GS", "??", "??"};
const std::string_view memoryForms16[8] = {"[BX+SI]", "[BX+DI]", "[BP+SI]", "[BP+DI]",
                                           "[SI]",    "[DI]",    "[BP]",    "[BX]"};
const std::string_view scaleTexts[4] = {"", "2*", "4*", "8*"};

constexpr char hexDigits[] = "0123456789ABCDEF";

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

void AppendHex(std::string& text, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) text += hexDigits[(value >> (4 * i)) & 0xF];
}

// A general register by size letter: w 16-bit, b 8-bit, d 32-bit.
std::string RegisterText(int number, char size) {
  switch (size) {
    case 'w': return std::string(registers16[number]);
    case 'b': return std::string(registers8[number]);
    case 'd': return "E" + std::string(registers16[number]);
    default: return "??";
  }
}

std::string NumberedRegister(std::string_view name, int number) {
  std::string text(name);
  text += static_cast<char>('0' + number);
  return text;
}

// The next field of the size letter (upper case: signed) as hexadecimal
// digits of its magnitude, counted into the length.
std::string FormatField(DecodeState& state, char sizeLetter, bool& negative, uint64_t& magnitude) {
  const bool isSigned = sizeLetter >= 'A' && sizeLetter <= 'Z';
  const char letter = Lower(sizeLetter);
  int count = 0;
  switch (letter) {
    case 'b': count = 1; break;
    case 'w': count = 2; break;
    case 'd': count = 4; break;
    case 'p': count = state.operandSize32 ? 6 : 4; break;
    default: count = 0; break;
  }
  const size_t at = state.start + state.length;
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    value |= static_cast<uint64_t>(ByteAt(state, at + static_cast<size_t>(i))) << (8 * i);
  }
  negative = isSigned && count > 0 && (value >> (8 * count - 1)) != 0;
  if (negative) value = (uint64_t{1} << (8 * count)) - value;

  std::string text;
  AppendHex(text, value, 2 * count);
  // A far address: segment, ":", offset (four or eight offset digits).
  if (letter == 'p' && text.size() > 4) text.insert(4, ":");
  state.length += static_cast<size_t>(count);
  magnitude = value;
  return text;
}

// Replaces the first "$" and the size letter after it by the displacement.
// After a base or index register the field is signed.
void SubstituteDisplacement(DecodeState& state, std::string& text) {
  const size_t dollar = text.find('$');
  if (dollar == std::string::npos) return;
  const char letter = dollar + 1 < text.size() ? text[dollar + 1] : 'b';
  bool negative = false;
  std::string field;
  if (dollar >= 2) {
    field = FormatImmediate(state, Upper(letter), negative);
    if (negative) field.insert(0, "-");
  } else {
    field = FormatImmediate(state, letter, negative);
  }
  text.replace(dollar, 2, field);
}

// The memory form of a 32-bit ModR/M byte with r/m 4: the SIB byte follows.
std::string FormatSib(DecodeState& state, int mod) {
  const uint8_t sib = ByteAt(state, state.start + state.length);
  state.length += 1;
  const int scale = sib >> 6;
  const int index = (sib >> 3) & 7;
  const int base = sib & 7;
  const bool noBase = mod == 0 && base == 5;
  std::string text = "[";
  if (!noBase) {
    text += 'E';
    text += registers16[base];
  }
  if (index != 4) {
    if (!noBase) text += '+';
    text += scaleTexts[scale];
    text += 'E';
    text += registers16[index];
  }
  if (noBase && index == 4) {
    text += "$d]";  // an address alone
  } else {
    text += ']';
    if (noBase) text += "[$d]";
  }
  if (mod == 1) text += "[$b]";
  if (mod == 2) text += "[$d]";
  return text;
}

// A relative jump: signed displacement, then the target in parentheses.
std::string FormatJump(DecodeState& state, char size) {
  bool negative = false;
  uint64_t magnitude = 0;
  const std::string digits = FormatField(state, size, negative, magnitude);
  const int64_t displacement = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  const int64_t target = static_cast<int64_t>(state.address) + static_cast<int64_t>(state.length) + displacement;

  std::string text = negative ? "-" : "+";
  text += digits;
  text += " (";
  if (size == 'D' || target >= 0x10000) {
    AppendHex(text, static_cast<uint32_t>(target), 8);
  } else {
    AppendHex(text, static_cast<uint16_t>(target), 4);
  }
  text += ')';
  return text;
}

// A string operand: X addressed through DI, Y through SI.
std::string FormatStringOperand(DecodeState& state, char type, char size) {
  state.isString = true;
  std::string text;
  if (state.segmentOverride == noSegment) {
    text = type == 'X' ? "[ES:DI]" : "[DS:SI]";
  } else {
    text = type == 'X' ? "[DI]" : "[SI]";
    state.hasOverride = true;
  }
  if (!state.mnemonic.empty() && state.mnemonic.back() == 'S') state.mnemonic += Upper(size);
  return text;
}

}  // namespace

std::string FormatImmediate(DecodeState& state, char sizeLetter, bool& negative) {
  uint64_t magnitude = 0;
  return FormatField(state, sizeLetter, negative, magnitude);
}

std::string FormatModRM(DecodeState& state, uint8_t modrm, char type, char size,
                        OperandRecord& record) {
  const int mod = modrm >> 6;
  const int reg = (modrm >> 3) & 7;
  const int rm = modrm & 7;
  if (!state.modrmCounted) {
    state.modrmCounted = true;
    state.length += 1;
  }
  switch (type) {
    case 'C': return NumberedRegister("CR", reg);
    case 'D': return NumberedRegister("DR", reg);
    case 'T': return NumberedRegister("TR", reg);
    case 'P': return NumberedRegister("MM", reg);
    case 'S': return std::string(segmentRegisters[reg]);
    case 'G': return RegisterText(reg, size);
    case 'R': return RegisterText(rm, size);
    default: break;
  }

  // Types E, M and Q.
  std::string text;
  if (state.addressSize32) {
    text = "[E";
    text += registers16[rm];
    text += ']';
  } else {
    text = memoryForms16[rm];
  }
  record.memory = true;
  if (mod == 0) {
    if (state.addressSize32 && rm == 5) text = "[$d]";
    if (!state.addressSize32 && rm == 6) text = "[$w]";
  } else if (mod == 1) {
    text += "[$b]";
  } else if (mod == 2) {
    text += state.addressSize32 ? "[$d]" : "[$w]";
  } else {
    record.memory = false;
    if (type == 'M') return "??";
    if (type == 'Q') return NumberedRegister("MM", rm);
    if (size == 'w' || size == 'b' || size == 'd') return RegisterText(rm, size);
    return text;  // no register of that size: the memory form stays
  }
  if (state.addressSize32 && rm == 4) text = FormatSib(state, mod);
  SubstituteDisplacement(state, text);
  return text;
}

std::string AddSizeKeyword(const DecodeState& state, std::string_view text, char sizeLetter) {
  std::string result;
  if (state.segmentOverride != noSegment) {
    result = segmentRegisters[state.segmentOverride];
    result += ':';
  }
  switch (sizeLetter) {
    case 'b': result += "BYTE PTR"; break;
    case 'w': result += "WORD PTR"; break;
    case 't': result += "TBYTE PTR"; break;
    case 'p':
    case 'x': break;
    default:
      if (std::isalpha(static_cast<unsigned char>(sizeLetter))) {
        result += Upper(sizeLetter);
        result += "WORD PTR";
      }
      break;
  }
  result += text;
  return result;
}

void FormatOperand(DecodeState& state, int index) {
  OperandRecord& record = state.records[index];
  std::string& text = state.operands[index];
  record.memory = false;
  if (text.empty()) return;

  if (text[0] == '#') {
    const char type = text.size() >= 2 ? text[1] : '\0';
    char size = text.size() >= 3 ? text[2] : '\0';
    if (size == 'v') size = state.operandSize32 ? 'd' : 'w';
    if (size == 'V') size = state.operandSize32 ? 'D' : 'W';
    record.type = type;
    record.size = size;
    switch (type) {
      case 'C': case 'D': case 'E': case 'G': case 'M':
      case 'P': case 'Q': case 'R': case 'S': case 'T':
        text = FormatModRM(state, ByteAt(state, state.current + 1), type, size, record);
        break;
      case 'I':
      case 'A': {
        bool negative = false;
        text = FormatImmediate(state, size, negative);
        break;
      }
      case 'J':
        text = FormatJump(state, Upper(size));
        break;
      case 'O': {
        record.memory = true;
        bool negative = false;
        text = "[" + FormatImmediate(state, state.addressSize32 ? 'd' : 'w', negative) + "]";
        break;
      }
      case 'X':
      case 'Y':
        record.memory = true;
        text = FormatStringOperand(state, type, size);
        break;
      case 'Z':
        text.clear();
        if (state.operandSize32) state.mnemonic += size;
        break;
      case 'F':
        text.clear();
        record.memory = true;
        break;
      default:
        text = "??";
        break;
    }
  } else if (text[0] == 'e') {
    if (state.operandSize32) {
      text[0] = 'E';
    } else {
      text.erase(0, 1);
    }
  }
  if (record.memory) text = AddSizeKeyword(state, text, record.size);
}

}  // namespace veltron::disasm
