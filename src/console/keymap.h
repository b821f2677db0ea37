// Fixed knowledge about PC keys: scan codes of characters, of terminal
// escape sequences, the command codes of extended keys, and the decoder
// that turns a terminal's bytes into keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltron {

struct KeyPress {
  uint8_t code;  // the character, 0 for an extended key
  uint8_t scan;  // the PC scan code of an extended key
  bool alt;      // the Alt key was held
};

// The PC scan code of the key that types c (letters in either case); 0 when unknown.
uint8_t ScanCodeOfChar(char c);
// The PC scan code of a CSI/SS3 sequence with its final byte and key number
// (0 when the sequence has none); 0 when the sequence names no known key.
uint8_t ScanCodeOfSequence(char finalByte, int number);
// The command code of an extended key without Alt.
uint8_t CommandCodeOfScan(uint8_t scan);

enum class SequenceStatus : uint8_t {
  Key,         // `key` was decoded from the first `consumed` bytes
  Incomplete,  // the bytes begin a sequence that needs more bytes
  NoSequence,  // the bytes do not begin with Esc
};

struct DecodedKey {
  SequenceStatus status;
  KeyPress key;
  size_t consumed;
};

// Decodes the escape sequence at the start of bytes, as a terminal sends
// it for a key (xterm, VT220 and Linux console forms; Esc and a key is
// that key with Alt held). `final`: no more bytes will follow, so a
// sequence cut short is decided now: a lone Esc is Esc, Esc with "[" or
// "O" and nothing that ends it is Alt with that key.
DecodedKey DecodeKeySequence(std::string_view bytes, bool final);

}  // namespace veltron
