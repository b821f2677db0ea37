// The bytes the Delay-routine repair writes. The new exit routine is the
// repaired form of the exit routine (see signatures.h) with the System
// unit's exit code filled in.
#pragma once

#include <cstdint>

namespace veltron {

// SUB AX,1; SBB DX,0; JB +5; CALL the compare routine at unit offset 0005h;
// JE back to the start; RET. The call's displacement is filled in for the
// loop's place: 0005h - (loop offset + 11), so FD34h for a loop at unit
// offset 02C6h (DOS) and FD13h at 02E7h (NE), where Borland Pascal 7 puts it.
inline constexpr uint8_t kNewDelayLoop[] = {0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72,
                                            0x05, 0xE8, 0x00, 0x00, 0x74, 0xF3, 0xC3};
inline constexpr int kNewDelayLoopCallAt = 9;      // the call's displacement word
inline constexpr uint16_t kNewDelayLoopCallEnd = 11;  // the call's end, from the loop's start
inline constexpr uint16_t kCompareRoutineOffset = 0x0005;

}  // namespace veltron
