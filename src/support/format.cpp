#include "support/format.h"

#include <algorithm>
#include <cstdlib>

#include "support/char_width_table.h"

namespace veltron {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool AppendHexToken(std::string_view token, std::vector<uint8_t>& bytes) {
  if (token.empty()) return false;
  for (const char c : token) {
    if (HexDigitValue(c) < 0) return false;
  }
  for (size_t right = token.size(); right > 0;) {
    const size_t left = right >= 2 ? right - 2 : 0;
    int value = 0;
    for (size_t i = left; i < right; ++i) value = value * 16 + HexDigitValue(token[i]);
    bytes.push_back(static_cast<uint8_t>(value));
    right = left;
  }
  return true;
}

std::string Hex2(uint8_t value) {
  return std::string{kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

std::string Hex4(uint16_t value) {
  return Hex2(static_cast<uint8_t>(value >> 8)) + Hex2(static_cast<uint8_t>(value));
}

std::string Hex8(uint32_t value) {
  return Hex4(static_cast<uint16_t>(value >> 16)) + Hex4(static_cast<uint16_t>(value));
}

std::string HexSegOfs(uint32_t value) {
  return Hex4(static_cast<uint16_t>(value >> 16)) + ":" + Hex4(static_cast<uint16_t>(value));
}

std::string DecimalText(int64_t value) { return std::to_string(value); }

std::string DecimalPadded(int64_t value, int width) {
  std::string text = DecimalText(value);
  if (width > 0) return PadLeft(text, static_cast<size_t>(width));
  return PadRight(text, static_cast<size_t>(-static_cast<int64_t>(width)));
}

std::string GroupedDecimal(int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  std::string text = value < 0 ? "-" : "";
  // A dot in front of every group of three counted from the right.
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back('.');
    text.push_back(digits[i]);
  }
  return text;
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

void AppendChar(std::string& text, char c) {
  if (text.size() < 255) text.push_back(c);
}

std::string FourCharText(uint32_t value) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<char>((value >> (8 * i)) & 0xFF);
    if (byte != 0) text.push_back(byte);
  }
  return text;
}

uint32_t LinearAddress(uint32_t farPointer) {
  return (farPointer >> 16) * 16u + (farPointer & 0xFFFFu);
}

bool UnsignedAbove(uint32_t a, uint32_t b) { return a > b; }

std::string PadRight(std::string_view text, size_t width) {
  std::string result(text);
  if (result.size() < width) result.append(width - result.size(), ' ');
  return result;
}

std::string PadLeft(std::string_view text, size_t width) {
  std::string result;
  if (text.size() < width) result.assign(width - text.size(), ' ');
  result.append(text);
  return result;
}

bool ParseDivisorValue(const std::string& text, uint16_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    number = number * base + digit;
    if (number > 0xFFFFFF) return false;
  }
  if (negative) number = -number;
  if (number < 0 || number > 65535) return false;
  value = static_cast<uint16_t>(number);
  return true;
}

size_t Utf8CharLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = at(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t low = 0;  // the smallest code point of that length
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(i) & 0x3F);
  }
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8CharLength(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

uint32_t Utf8CodePoint(std::string_view text, size_t length) {
  if (length == 0 || length > text.size()) return 0;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (length == 1) return at(0);
  uint32_t code = at(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) code = (code << 6) | (at(i) & 0x3F);
  return code;
}

namespace {

template <size_t N>
bool InRanges(const CodePointRange (&ranges)[N], uint32_t code) {
  const CodePointRange* end = ranges + N;
  const CodePointRange* found =
      std::lower_bound(ranges, end, code, [](const CodePointRange& r, uint32_t c) { return r.last < c; });
  return found != end && found->first <= code;
}

}  // namespace

int CharacterColumns(uint32_t codePoint) {
  if (InRanges(kZeroWidthRanges, codePoint)) return 0;
  if (InRanges(kWideRanges, codePoint)) return 2;
  return 1;
}

size_t Utf8TextColumns(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    const size_t length = static_cast<uint8_t>(rest[0]) >= 0x80 ? Utf8CharLength(rest) : 0;
    const uint32_t code = Utf8CodePoint(rest, length);
    // C0 and C1 controls and DEL show as one "?" per byte, as does every
    // byte that is no part of a valid character.
    if (length == 0 || code < 0xA0) {
      ++columns;
      ++i;
    } else {
      columns += static_cast<size_t>(CharacterColumns(code));
      i += length;
    }
  }
  return columns;
}

}  // namespace veltron
