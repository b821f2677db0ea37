// The x87 opcodes D8h to DFh and Borland's floating-point emulator
// interrupts INT 34h to INT 3Eh, which stand for a WAIT and an x87 opcode.
#include "disasm/decoder.h"

namespace veltron::disasm {

namespace {

const std::string_view arithmetic[8] = {"FADD", "FMUL", "FCOM", "FCOMP",
                                        "FSUB", "FSUBR", "FDIV", "FDIVR"};
const std::string_view d9Register[4] = {"FLD", "FXCH", "FNOP", "???"};
// D9h E0h to FFh, by the low 5 bits of the ModR/M byte.
const std::string_view d9RegisterE0[32] = {
    "FCHS",  "FABS",   "???",    "???",     "FTST",    "FXAM",    "FTSTP C", "???",
    "FLD1",  "FLDL2T", "FLDL2E", "FLDPI",   "FLDLG2",  "FLDLN2",  "FLDZ",    "???",
    "F2XM1", "FYL2X",  "FPTAN",  "FPATAN",  "FXTRACT", "FPREM1",  "FDECSTP", "FINCSTP",
    "FPREM", "FYL2XP1", "FSQRT", "FSINCOS", "FRNDINT", "FSCALE",  "FSIN",    "FCOS",
};
const std::string_view d9Memory[8] = {"FLD", "???", "FST", "FSTP", "FLDENV", "FLDCW", "FSTENV", "FSTCW"};
const std::string_view daRegister[4] = {"FCMOVB", "FCMOVE", "FCMOVBE", "FCMOVU"};
const std::string_view dbMemory[8] = {"FILD", "???", "FIST", "FISTP", "???", "FLD", "???", "FSTP"};
const std::string_view dbRegister[8] = {"FCMOVNB", "FCMOVEN", "FCMOVNB", "FCMOVNU",
                                        "???",     "FUCOMI",  "FCOMI",   "???"};
const std::string_view dbRegisterE0[8] = {"FENI", "FDISI", "FCLEX", "FINIT", "FSETPM", "???", "???", "???"};
const std::string_view ddMemory[8] = {"FLD", "???", "FST", "FSTP", "FRSTOR", "???", "FSAVE", "FSTSW"};
const std::string_view ddRegister[8] = {"FFREE", "???", "FST", "FSTP", "FUCOM", "FUCOMP", "???", "???"};
const std::string_view dfRegister[8] = {"???", "???", "???", "???", "FSTSW A", "FUCOMIP", "FCOMIP", "???"};
const std::string_view dfMemory[8] = {"FILD", "???", "FIST", "FISTP", "FBLD", "FILD", "FBSTP", "FISTP"};

struct EmulatorFunction {
  uint8_t code;
  std::string_view name;
};
// INT 3Eh functions: the low byte of the word 90xxh after the interrupt number.
const EmulatorFunction emulatorFunctions[10] = {
    {0xEC, "Sin"}, {0xEE, "Cos"},  {0xF0, "Tan"}, {0xF2, "ArcTan"}, {0xF4, "Log"},
    {0xF6, "Log2"}, {0xF8, "Log10"}, {0xFA, "Exp"}, {0xFC, "Exp2"}, {0xFE, "Exp10"},
};

// INT 3Ch: the segment override in bits 6 and 7 of the byte after it.
const int emulatorSegments[4] = {segmentDS, segmentSS, segmentCS, segmentES};

constexpr char hexDigits[] = "0123456789ABCDEF";

std::string StackRegisterText(int number) {
  std::string text = "ST(";
  text += static_cast<char>('0' + number);
  text += ')';
  return text;
}

// arith[reg] with "I" after the "F": FIADD ... FIDIVR.
std::string IntegerArithmetic(int reg) {
  std::string text(arithmetic[reg]);
  text.insert(1, "I");
  return text;
}

bool IsPrefixByte(uint8_t value) {
  switch (value) {
    case 0x26: case 0x2E: case 0x36: case 0x3E:
    case 0x64: case 0x65: case 0x66: case 0x67:
      return true;
    default:
      return false;
  }
}

// Inserts "N" into the mnemonic when no WAIT byte precedes the instruction
// (prefix bytes in between are stepped over). Reads only bytes before
// current, and never before the start of the caller's bytes.
void NoWaitMnemonic(const DecodeState& state, std::string& mnemonic) {
  size_t pos = state.current < state.bytes.size() ? state.current : state.bytes.size();
  while (pos > 0 && IsPrefixByte(state.bytes[pos - 1])) --pos;
  if (pos == 0 || state.bytes[pos - 1] != 0x9B) mnemonic.insert(1, "N");
}

std::string EmulatorCallText(uint16_t word) {
  std::string text = "F87-INT:";
  if ((word >> 8) == 0x90) {
    for (const EmulatorFunction& function : emulatorFunctions) {
      if (function.code == (word & 0xFF)) return text += function.name;
    }
  }
  for (int shift = 12; shift >= 0; shift -= 4) text += hexDigits[(word >> shift) & 0xF];
  return text += "???";
}

}  // namespace

bool IsEmulatorForm(DecodeState& state) {
  if (state.twoByteOpcode || ByteAt(state, state.current) != 0xCD) return false;
  if (state.current + 1 >= state.bytes.size()) return false;  // INT then lacks its number
  const uint8_t number = state.bytes[state.current + 1];
  return number >= 0x34 && number <= 0x3E;
}

void DecodeFpu(DecodeState& state, bool emulator) {
  uint8_t opcode = 0;
  if (emulator) {
    state.current += 1;
    state.length += 1;
    const uint8_t number = ByteAt(state, state.current);
    if (number == 0x3D) {
      state.templateText = "NOP;WAIT";
      return;
    }
    if (number == 0x3E) {
      const uint16_t word = static_cast<uint16_t>(ByteAt(state, state.current + 1) |
                                                  ByteAt(state, state.current + 2) << 8);
      state.current += 2;
      state.length += 2;
      state.templateText = EmulatorCallText(word);
      return;
    }
    if (number == 0x3C) {
      const uint8_t x = ByteAt(state, state.current + 1);
      state.segmentOverride = emulatorSegments[x >> 6];
      opcode = static_cast<uint8_t>(0xD8 + (x & 7));
      state.current += 1;
      state.length += 1;
    } else {
      opcode = static_cast<uint8_t>(0xD8 + (number - 0x34));
    }
  } else {
    opcode = ByteAt(state, state.current);
  }

  const uint8_t m = ByteAt(state, state.current + 1);
  const int mod = m >> 6;
  const int reg = (m >> 3) & 7;
  const int rm = m & 7;
  OperandRecord& record = state.records[0];
  record = OperandRecord{};
  std::string operand;
  const bool memoryForm = mod < 3;
  if (memoryForm) {
    operand = FormatModRM(state, m, 'M', 'd', record);
  } else if (!state.modrmCounted) {
    state.modrmCounted = true;
    state.length += 1;
  }
  const std::string st = StackRegisterText(rm);
  const std::string stPair = "ST," + st;       // ST,ST(i)
  const std::string pairSt = st + ",ST";       // ST(i),ST

  std::string mnemonic;
  char size = 'd';
  switch (opcode) {
    case 0xD8:
      mnemonic = arithmetic[reg];
      if (!memoryForm) operand = (reg == 2 || reg == 3) ? st : stPair;
      break;
    case 0xD9:
      if (memoryForm) {
        mnemonic = d9Memory[reg];
        // reg 1 has no instruction and so no operand size: no keyword.
        size = (reg == 0 || reg == 2 || reg == 3) ? 'd' : (reg == 5 || reg == 7) ? 'w' : 'x';
        if (reg == 6) NoWaitMnemonic(state, mnemonic);
      } else if (reg < 4) {
        mnemonic = m <= 0xD0 ? d9Register[reg] : std::string_view("???");
        if (reg <= 1) operand = st;
      } else {
        mnemonic = d9RegisterE0[m & 0x1F];
      }
      break;
    case 0xDA:
      if (memoryForm) {
        mnemonic = IntegerArithmetic(reg);
      } else if (m == 0xE9) {
        mnemonic = "FUCOMPP";
      } else if (m < 0xE0) {
        mnemonic = daRegister[reg & 3];
        operand = stPair;
      } else {
        mnemonic = "??";
      }
      break;
    case 0xDB:
      if (memoryForm) {
        mnemonic = dbMemory[reg];
        size = reg < 4 ? 'd' : 't';
      } else if (reg == 4) {
        mnemonic = dbRegisterE0[rm];
        if (m == 0xE3) NoWaitMnemonic(state, mnemonic);
      } else if (m == 0xFC) {
        mnemonic = "FRINT2";
      } else {
        mnemonic = dbRegister[reg];
        operand = stPair;
      }
      break;
    case 0xDC:
      if (memoryForm) {
        mnemonic = arithmetic[reg];
        size = 'q';
      } else {
        mnemonic = arithmetic[reg < 4 ? reg : reg ^ 1];
        operand = (reg == 2 || reg == 3) ? st : pairSt;
      }
      break;
    case 0xDD:
      if (memoryForm) {
        mnemonic = ddMemory[reg];
        size = (reg == 0 || reg == 2 || reg == 3) ? 'q' : reg == 7 ? 'w' : 'x';
        if (reg == 7) NoWaitMnemonic(state, mnemonic);
      } else if (m == 0xFC) {
        mnemonic = "FRICHOP";
      } else {
        mnemonic = ddRegister[reg];
        operand = st;
      }
      break;
    case 0xDE:
      if (memoryForm) {
        mnemonic = IntegerArithmetic(reg);
        size = 'w';
      } else if (reg == 2 || reg == 3) {
        mnemonic = m == 0xD9 ? "FCOMPP" : "???";
      } else {
        mnemonic = arithmetic[reg < 4 ? reg : reg ^ 1];
        mnemonic += 'P';
        operand = pairSt;
      }
      break;
    default:  // DFh
      if (memoryForm) {
        mnemonic = dfMemory[reg];
        size = (reg == 4 || reg == 6) ? 't' : (reg == 5 || reg == 7) ? 'q' : 'w';
      } else if (m == 0xE0) {
        mnemonic = "FSTSW AX";
        NoWaitMnemonic(state, mnemonic);
      } else if (m == 0xFC) {
        mnemonic = "FRINEAR";
      } else {
        mnemonic = dfRegister[reg];
        operand = stPair;
      }
      break;
  }

  if (record.memory) {
    record.size = size;
    operand = AddSizeKeyword(state, operand, size);
  }
  state.templateText.clear();
  if (emulator) state.templateText = "WAIT;";
  state.templateText += mnemonic;
  state.templateText += ' ';
  state.templateText += operand;
}

}  // namespace veltron::disasm
