// The key codes of the monitor, as ReadCommandKey gives them.
#pragma once

#include <cstdint>

namespace veltron {

inline constexpr uint8_t kKeyUp = 0x05;    // also Ctrl+E
inline constexpr uint8_t kKeyDown = 0x18;  // also Ctrl+X
inline constexpr uint8_t kKeyPgUp = 0x12;  // also Ctrl+R
inline constexpr uint8_t kKeyPgDn = 0x03;  // also Ctrl+C
inline constexpr uint8_t kKeyHome = 0x11;  // also Ctrl+Q
inline constexpr uint8_t kKeyEnd = 0x17;   // also Ctrl+W
inline constexpr uint8_t kKeyEsc = 0x1B;
inline constexpr uint8_t kKeyF3 = 'c';

}  // namespace veltron
