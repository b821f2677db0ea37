// The segments of a DOS image, rebuilt from its entry point and relocations.
#pragma once

#include <cstdint>

#include "exe/program.h"

namespace veltron {

// The opcodes of the far transfers (CALL ptr16:16, JMP ptr16:16) that the
// segment rebuilding and the analyses look for.
inline constexpr uint8_t kFarCall = 0x9A;
inline constexpr uint8_t kFarJump = 0xEA;
// Their length: the opcode and the far pointer.
inline constexpr uint32_t kFarCallLength = 5;

inline constexpr uint8_t kMarkData = 0;
inline constexpr uint8_t kMarkFarTarget = 1;
inline constexpr uint8_t kMarkCode = 255;

// Fills the examination's segment list from the entry point and the
// relocation entries of the program, unless it is built already.
void BuildSegmentList(Examination& examination);

// Inserts the segment in order, or adds the mark to its entry (saturating at
// 255). A new segment that finds the table full (kMaxSegments) is left out.
void AddSegment(SegmentListTable& list, uint16_t segment, uint8_t mark);

// The 1-based number of the first relocation entry whose stored far pointer
// (offset word in front of the relocated segment word) equals target
// (segment high word, offset low word); 0 when none does.
int32_t FindFarReference(Examination& examination, uint32_t target);

}  // namespace veltron
