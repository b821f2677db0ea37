// Fixed knowledge about PC keys: scan codes of characters, of terminal
// escape sequences, and the command codes of extended keys.
#pragma once

#include <cstdint>

namespace veltron {

// The PC scan code of the key that types c (letters in either case); 0 when unknown.
uint8_t ScanCodeOfChar(char c);
// The PC scan code of a CSI/SS3 sequence with its final byte and key number
// (0 when the sequence has none); 0 when the sequence names no known key.
uint8_t ScanCodeOfSequence(char finalByte, int number);
// The command code of an extended key without Alt.
uint8_t CommandCodeOfScan(uint8_t scan);

}  // namespace veltron
