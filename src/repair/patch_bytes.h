// The bytes the Delay-routine repair writes. The new exit routine is the
// repaired form of the exit routine (see signatures.h) with the System
// unit's segment filled in.
#pragma once

#include <cstdint>

namespace veltron {

// SUB AX,1; SBB DX,0; JB +5; CALL the compare routine at unit offset 0005h;
// JE back to the start; RET. The call's displacement reaches 0005h from a
// delay loop at unit offset 02C6h (DOS) or 02E7h (NE).
inline constexpr uint8_t kNewDelayLoopDos[] = {0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72,
                                               0x05, 0xE8, 0x34, 0xFD, 0x74, 0xF3, 0xC3};
inline constexpr uint8_t kNewDelayLoopNe[] = {0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72,
                                              0x05, 0xE8, 0x13, 0xFD, 0x74, 0xF3, 0xC3};

}  // namespace veltron
