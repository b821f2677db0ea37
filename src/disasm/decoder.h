// The decoder's tables, its per-instruction state and the procedures of the
// pipeline that DisassembleInstruction runs. Internal to the disassembler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veltron::disasm {

// ---- Instruction tables -------------------------------------------------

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

// ---- Per-instruction state ----------------------------------------------

// A segment override: an index into the segment register names, or none.
inline constexpr int noSegment = -1;
inline constexpr int segmentES = 0;
inline constexpr int segmentCS = 1;
inline constexpr int segmentSS = 2;
inline constexpr int segmentDS = 3;
inline constexpr int segmentFS = 4;
inline constexpr int segmentGS = 5;

struct OperandRecord {
  bool memory = false;  // addresses memory and gets a size keyword
  char type = 0;
  char size = 0;
};

struct DecodeState {
  std::span<const uint8_t> bytes;  // the caller's bytes
  size_t start = 0;                // the instruction's first byte
  size_t current = 0;              // the byte being decoded
  size_t length = 0;               // bytes counted so far (prefix runs may pass 255)
  uint32_t address = 0;            // base address for jump targets
  bool code32 = false;             // option bit 7
  bool operandSize32 = false;
  bool addressSize32 = false;
  int segmentOverride = noSegment;
  std::string prefixText;          // "LOCK ", "REP ", "REPNE " in the order met
  bool modrmCounted = false;
  bool is3DNow = false;
  bool twoByteOpcode = false;      // the opcode came from OpcodeMap0F
  bool isString = false;           // has an X or Y operand
  bool hasOverride = false;        // a string operand met a segment override
  bool truncated = false;          // a byte beyond the caller's bytes was needed
  std::string templateText;
  std::string mnemonic;
  std::string operands[3];
  OperandRecord records[3];
};

// Resets the state for an instruction at position.
void ResetDecodeState(DecodeState& state, std::span<const uint8_t> bytes, size_t position,
                      uint32_t address, bool code32);

// The byte at pos, or 0 when pos lies beyond the caller's bytes (the
// instruction is then marked truncated).
inline uint8_t ByteAt(DecodeState& state, size_t pos) {
  if (pos < state.bytes.size()) return state.bytes[pos];
  state.truncated = true;
  return 0;
}

// Value of a template digit: 0 to 9, then A to Z for 10 to 35.
int TemplateDigit(char c);

// ---- Opcodes and templates ----------------------------------------------

void DecodeOpcode(DecodeState& state);
void ApplyPrefix(DecodeState& state);
// Resolves "&" (group, selector the reg field or the 3DNow! suffix) and the
// first "$" of a template.
std::string ExpandTemplate(std::string_view text, uint8_t selector);
// The template of the opcode is a prefix byte (ends in ":", not "ESC:").
bool IsPrefixTemplate(std::string_view text);

// ---- Operands -----------------------------------------------------------

// Formats operand number index (0 to 2) in place.
void FormatOperand(DecodeState& state, int index);
std::string FormatModRM(DecodeState& state, uint8_t modrm, char type, char size,
                        OperandRecord& record);
// The hexadecimal text of the next field of the given size letter, counted
// into the length; negative tells whether a signed field was negative.
std::string FormatImmediate(DecodeState& state, char sizeLetter, bool& negative);
std::string AddSizeKeyword(const DecodeState& state, std::string_view text, char sizeLetter);

// ---- x87 and emulator interrupts ----------------------------------------

// The instruction at current is an emulator interrupt (CDh 34h to 3Eh).
bool IsEmulatorForm(DecodeState& state);
void DecodeFpu(DecodeState& state, bool emulator);

// ---- Line ---------------------------------------------------------------

void SplitTemplate(DecodeState& state);
std::string AssembleLine(const DecodeState& state);

}  // namespace veltron::disasm
