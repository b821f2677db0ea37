// The disassembler: one x86 instruction (8086 to Pentium Pro, with MMX,
// 3DNow!, the x87 and Borland's floating-point emulator interrupts) into
// one line of the file monitor's unassemble view.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veltron {

// The option byte of DisassembleInstruction. The monitor passes
// disasmCode16Options, or disasmCode32Options for a 32-bit code segment.
using DisasmOptions = uint8_t;

// Always set by the caller: the line keeps the capitals of the tables.
inline constexpr DisasmOptions disasmCapitals = 0x08;
// Always set by the caller: jump targets are computed from the address.
inline constexpr DisasmOptions disasmJumpTargets = 0x20;
// 32-bit code: default operand and address size 32.
inline constexpr DisasmOptions disasmCode32 = 0x80;

inline constexpr DisasmOptions disasmCode16Options = disasmCapitals | disasmJumpTargets;
inline constexpr DisasmOptions disasmCode32Options = disasmCode16Options | disasmCode32;

// The mnemonic of an undefined or truncated instruction in a listing line.
inline constexpr char disasmUndefinedMnemonic[] = "???";

// The longest listing line; longer text is cut.
inline constexpr size_t disasmLineLimit = 105;

// Decodes the instruction whose first byte is bytes[position] and gives
// its listing line and the number of bytes it occupies (at least 1).
//
// address is the instruction's address as the listing shows it; relative
// jump targets are computed from it. Only bytes inside the span are read:
// the bytes after the position, and (to see whether a WAIT precedes an x87
// instruction) those before it back to the start of the span.
//
// An instruction that needs bytes beyond the end of the span (a truncated
// instruction, or a run of prefix bytes that reaches the end) gives the
// line "???" laid out like an undefined opcode, and a length that takes
// all the bytes left in the span. A position at or beyond the end of the
// span gives the same line and length 1 without reading anything.
void DisassembleInstruction(uint32_t address, std::span<const uint8_t> bytes, size_t position,
                            DisasmOptions options, std::string& line, size_t& length);

// A listing line held by the caller, so that listing many instructions
// allocates nothing.
struct DisasmLine {
  std::array<char, disasmLineLimit> text;
  size_t size = 0;
  std::string_view View() const { return {text.data(), size}; }
};

// The same decoding, with the line written into the caller's record.
void DisassembleInstruction(uint32_t address, std::span<const uint8_t> bytes, size_t position,
                            DisasmOptions options, DisasmLine& line, size_t& length);

}  // namespace veltron
