// The decoder's tables, the instruction record it fills and the procedures
// of the pipeline that DisassembleInstruction runs. Internal to the
// disassembler.
//
// The instruction set is written once, as text templates (tables.cpp). At
// the first call they are compiled into TemplateEntry records (compile.cpp),
// so that decoding an instruction (decode.cpp, fpu.cpp) only looks up
// records and fills an Instruction, and one formatter (format.cpp) writes
// the line from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "support/format.h"

namespace veltron::disasm {

// ---- Instruction tables (text templates) ----------------------------------

// One-byte opcodes.
extern const std::string_view OpcodeMap[256];
// Opcodes after 0Fh.
extern const std::string_view OpcodeMap0F[256];
// Groups 1 to 10 (index group - 1), entry by the reg field of the ModR/M
// byte. Group 9 is decoded by rule; group 11 selects Table3DNow.
extern const std::string_view GroupTable[10][8];

struct Entry3DNow {
  uint8_t suffix;
  std::string_view text;
};
// 3DNow! instructions by their suffix byte, searched in order.
extern const Entry3DNow Table3DNow[20];

// Shared operand lists "$1" to "$B".
extern const std::string_view OperandPatterns[11];

// ---- x87 row tables ---------------------------------------------------------

// The operands of an x87 register form.
enum class StackOperands : uint8_t {
  None,
  Single,   // ST(i)
  ToTop,    // ST,ST(i)
  FromTop,  // ST(i),ST
};

// Memory form (mod below 3) of opcode D8h + row, by the reg field.
struct FpuMemoryRow {
  std::string_view mnemonic;
  char size;    // the size keyword's letter; x for none
  bool noWait;  // "N" goes into the mnemonic unless a WAIT precedes
};

// Register form (mod 3) of opcode D8h + row, by the reg field. byRm, when
// set, names the eight r/m values instead, without operands.
struct FpuRegisterRow {
  std::string_view mnemonic;
  StackOperands operands;
  const std::string_view* byRm;
};

// A register form that differs from its row: the exact ModR/M byte.
struct FpuSpecialForm {
  uint8_t opcode;
  uint8_t modrm;
  std::string_view mnemonic;
  bool noWait;
};

extern const FpuMemoryRow FpuMemoryRows[8][8];
extern const FpuRegisterRow FpuRegisterRows[8][8];
extern const FpuSpecialForm FpuSpecialForms[8];

struct EmulatorFunction {
  uint8_t code;
  std::string_view name;
};
// INT 3Eh functions: the low byte of the word 90xxh after the interrupt number.
extern const EmulatorFunction EmulatorFunctions[10];

// ---- Register and keyword texts -----------------------------------------------

extern const std::string_view Registers16[8];
extern const std::string_view Registers8[8];
extern const std::string_view SegmentRegisters[8];

// A segment override: an index into SegmentRegisters, or none.
inline constexpr int8_t noSegment = -1;
inline constexpr int8_t segmentES = 0;
inline constexpr int8_t segmentCS = 1;
inline constexpr int8_t segmentSS = 2;
inline constexpr int8_t segmentDS = 3;
inline constexpr int8_t segmentFS = 4;
inline constexpr int8_t segmentGS = 5;

// ---- Compiled templates -------------------------------------------------------

// One operand of a template.
struct OperandCode {
  enum class Kind : uint8_t {
    Empty,
    Code,           // "#" type letter, size letter
    SizedRegister,  // "eAX": 16- or 32-bit by operand size
    Literal,        // shown as written ("AL", "1", "ES")
  };
  Kind kind = Kind::Empty;
  char type = 0;        // Code: the type letter
  char size = 0;        // Code: the size letter as written ("v" and "V" unresolved)
  int8_t reg = -1;      // SizedRegister: the register number, -1 for another name
  std::string_view text;    // Literal; SizedRegister: the 16-bit text
  std::string_view text32;  // SizedRegister: the 32-bit text
};

enum class PrefixKind : uint8_t { None, Segment, OperandSize, AddressSize, Text };

// A template after the expansion of "&" and "$" and the cut into mnemonic
// and operands.
struct TemplateEntry {
  std::string_view mnemonic16;  // the "/" alternative resolved
  std::string_view mnemonic32;
  OperandCode operands[3];
  PrefixKind prefix = PrefixKind::None;
  int8_t segment = noSegment;   // PrefixKind::Segment
  std::string_view prefixText;  // PrefixKind::Text: "LOCK ", "REP ", "REPNE "
  bool escape = false;          // "ESC:": handed to the x87 decoder
};

// Where the entry of an opcode is.
struct OpcodeSlot {
  uint16_t entry = 0;  // index into CompiledTables::entries
  bool group = false;  // eight entries, chosen by the reg field of the next byte
};

struct CompiledTables {
  std::deque<TemplateEntry> entries;
  std::deque<std::string> texts;  // the texts the entries point into
  OpcodeSlot map[256];
  OpcodeSlot map0F[256];
  uint16_t entry3DNow[256] = {};  // 0Fh 0Fh, by the suffix byte
};

// The compiled tables, built on first use.
const CompiledTables& Tables();

// Value of a template digit: 0 to 9, then A to Z for 10 to 35.
int TemplateDigit(char c);
// Resolves "&" (group, selector the reg field or the 3DNow! suffix) and the
// first "$" of a template.
std::string ExpandTemplate(std::string_view text, uint8_t selector);

// ---- The instruction record -----------------------------------------------------

enum class OperandKind : uint8_t {
  None,       // no text
  Text,       // shown as it is: a literal of the template, "??", "ST"
  Register,   // registerClass and reg (general registers by size)
  Memory,     // base, index, scale and displacement
  Immediate,  // a field in hexadecimal; far addresses as segment:offset
  Jump,       // a signed displacement and its target
  String,     // the string operand at DI (type X) or SI (type Y)
  SizeOnly,   // no text, only the size keyword
};

enum class RegisterClass : uint8_t { General, Segment, Control, Debug, Test, Mmx, Stack };

struct Operand {
  OperandKind kind = OperandKind::None;
  bool memory = false;  // gets the size keyword and the segment override
  char type = 0;        // the operand code's letters, size resolved
  char size = 0;
  // Register
  RegisterClass registerClass = RegisterClass::General;
  uint8_t reg = 0;
  // Memory: registers by number (-1 none); 32-bit names with addressSize32
  bool address32 = false;
  int8_t base = -1;
  int8_t index = -1;
  uint8_t scale = 0;
  // Memory displacement, immediate, jump displacement: the field
  uint8_t fieldBytes = 0;
  bool negative = false;  // a signed field below 0; value is its magnitude
  bool far = false;       // size p: segment ":" offset
  uint64_t value = 0;
  // Jump
  int64_t target = 0;
  bool longTarget = false;  // eight digits
  std::string_view text;    // Text
};

struct Instruction {
  size_t length = 0;  // bytes counted so far (prefix runs may pass 255)
  bool operandSize32 = false;
  bool addressSize32 = false;
  int8_t segmentOverride = noSegment;
  bool is3DNow = false;
  bool twoByteOpcode = false;  // the opcode came from OpcodeMap0F
  bool isString = false;       // has an X or Y operand
  bool hasOverride = false;    // a string operand met a segment override
  const TemplateEntry* entry = nullptr;
  std::string_view mnemonic;
  std::string_view mnemonicRest;  // an x87 text after its blank ("AX" of "FSTSW AX"): starts the operand part
  bool hasRest = false;
  bool waitPrefix = false;     // "WAIT;" before the mnemonic (emulator forms)
  bool noWait = false;         // "N" as the mnemonic's second character
  char suffix[8] = {};         // appended to the mnemonic ("B" of MOVSB, "D" of IRETD)
  uint8_t suffixSize = 0;
  uint16_t prefixSize = 0;
  char prefixText[255];        // "LOCK ", "REP ", "REPNE " in the order met
  Operand operands[3];
};

// ---- Decoding ---------------------------------------------------------------------

struct Decoder {
  std::span<const uint8_t> bytes;  // the caller's bytes
  size_t start = 0;                // the instruction's first byte
  size_t current = 0;              // the byte being decoded
  uint32_t address = 0;            // base address for jump targets
  bool code32 = false;             // option bit 7
  bool modrmCounted = false;
  bool truncated = false;          // a byte beyond the caller's bytes was needed
  Instruction insn;
};

// The byte at pos, or 0 when pos lies beyond the caller's bytes (the
// instruction is then marked truncated).
inline uint8_t ByteAt(Decoder& d, size_t pos) {
  if (pos < d.bytes.size()) return d.bytes[pos];
  d.truncated = true;
  return 0;
}

// Decodes the instruction at position into d.insn; false when it needs bytes
// beyond the caller's.
bool DecodeInstruction(Decoder& d, const CompiledTables& tables, std::span<const uint8_t> bytes,
                       size_t position, uint32_t address, bool code32);

// Fills operand from the ModR/M byte (types C, D, E, G, M, P, Q, R, S, T).
void DecodeModRM(Decoder& d, uint8_t modrm, char type, char size, Operand& operand);

// The instruction at current is an emulator interrupt (CDh 34h to 3Eh).
bool IsEmulatorForm(Decoder& d);
void DecodeFpu(Decoder& d, bool emulator);
// Sets the mnemonic of an x87 instruction; only the text before a blank is
// the mnemonic, the rest starts the operand part.
void SetFpuMnemonic(Instruction& insn, std::string_view text);

// ---- Formatting ---------------------------------------------------------------------

// Writes the listing line of insn into line (disasmLineLimit characters)
// and gives its size.
size_t FormatInstruction(const Instruction& insn, char* line);

}  // namespace veltron::disasm
