// Number and text formatting shared by every module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltron {

// The digits of the hexadecimal texts, and the value of one digit (either
// case; -1 for any other character).
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
int HexDigitValue(char c);
// Appends the value of a token of hexadecimal digits (no prefix, no blanks)
// to bytes, least significant byte first: the digits taken in pairs from the
// right, an odd leftmost digit a byte of its own. False, with nothing
// appended, for an empty token or one with any other character.
bool AppendHexToken(std::string_view token, std::vector<uint8_t>& bytes);

std::string Hex2(uint8_t value);
std::string Hex4(uint16_t value);
std::string Hex8(uint32_t value);
// Segment in the high word, offset in the low word: "SSSS:OOOO".
std::string HexSegOfs(uint32_t value);
std::string DecimalText(int64_t value);
// The length of the valid UTF-8 character at the start of text (1 for an
// ASCII byte): no overlong form, no surrogate, nothing beyond U+10FFFF;
// 0 when there is none (or text is empty).
size_t Utf8CharLength(std::string_view text);
// Whether all of text is valid UTF-8.
bool IsValidUtf8(std::string_view text);
// The code point of the valid UTF-8 character of that length at the start
// of text (Utf8CharLength).
uint32_t Utf8CodePoint(std::string_view text, size_t length);
// The columns a terminal gives the character: 0 for combining marks and
// format characters, 2 for East Asian wide and fullwidth ones, else 1.
int CharacterColumns(uint32_t codePoint);
// The columns text takes on a UTF-8 terminal when its bytes are shown as
// a file's text is (WriteFileText): a valid UTF-8 character that is no
// control takes its columns, every other byte one (as "?" or U+FFFD).
size_t Utf8TextColumns(std::string_view text);
// width > 0: right-aligned in width columns; width <= 0: left-aligned, padded to -width.
std::string DecimalPadded(int64_t value, int width);
// Decimal text with dots between groups of three digits.
std::string GroupedDecimal(int64_t value);
std::string UpperCase(std::string_view text);
// Appends unless the text already holds 255 characters.
void AppendChar(std::string& text, char c);
// The non-zero bytes of value, lowest first, as characters.
std::string FourCharText(uint32_t value);
// segment * 16 + offset of a far pointer (segment high word, offset low word).
uint32_t LinearAddress(uint32_t farPointer);
bool UnsignedAbove(uint32_t a, uint32_t b);
// Little-endian 16- and 32-bit fields of a record held in memory.
inline uint16_t LittleWord(const uint8_t* bytes, int offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline uint32_t LittleDword(const uint8_t* bytes, int offset) {
  return LittleWord(bytes, offset) | (static_cast<uint32_t>(LittleWord(bytes, offset + 2)) << 16);
}
// Pads text with blanks on the right to at least width characters.
std::string PadRight(std::string_view text, size_t width);
// Pads text with blanks on the left to at least width characters.
std::string PadLeft(std::string_view text, size_t width);

// A value modulo 2^32, as the monitor's signed 32-bit addresses hold it.
inline int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
// An address moved by distance, wrapping at 2^32.
inline int32_t AdvanceAddress(int32_t address, int32_t distance) { return Wrap32(int64_t{address} + distance); }

// A divisor value: decimal, or hexadecimal after "$"; leading blanks, an
// optional sign. False when it is not a whole number in 0 to 65535.
bool ParseDivisorValue(const std::string& text, uint16_t& value);

}  // namespace veltron
