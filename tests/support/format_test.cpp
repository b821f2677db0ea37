#include "support/format.h"

#include <gtest/gtest.h>

namespace veltron {
namespace {

TEST(Format, HexTexts) {
  EXPECT_EQ(Hex2(0), "00");
  EXPECT_EQ(Hex2(0xAF), "AF");
  EXPECT_EQ(Hex4(0x2A), "002A");
  EXPECT_EQ(Hex8(0x1000), "00001000");
  EXPECT_EQ(HexSegOfs(0x10001010), "1000:1010");
}

TEST(Format, DecimalPaddedBothDirections) {
  EXPECT_EQ(DecimalPadded(7, -2), "7 ");
  EXPECT_EQ(DecimalPadded(123, -2), "123");
  EXPECT_EQ(DecimalPadded(5, 3), "  5");
  EXPECT_EQ(DecimalPadded(-5, 3), " -5");
  EXPECT_EQ(DecimalPadded(12345, 3), "12345");
}

TEST(Format, GroupedDecimal) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},           {999, "999"},           {1000, "1.000"},
      {12345, "12.345"},  {1234567, "1.234.567"}, {1234567890, "1.234.567.890"},
      {-1234, "-1.234"},  {-999, "-999"},         {2147483647, "2.147.483.647"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(GroupedDecimal(value), text) << value;
}

TEST(Format, TextHelpers) {
  EXPECT_EQ(UpperCase("abz-AZ{}~"), "ABZ-AZ{}~");
  EXPECT_EQ(FourCharText(0x00424100), "AB");
  EXPECT_EQ(FourCharText(0), "");
  EXPECT_EQ(LinearAddress(0x01000010), 0x1010u);
  EXPECT_TRUE(UnsignedAbove(0x80000000u, 0x7FFFFFFFu));
  EXPECT_FALSE(UnsignedAbove(5, 5));
  std::string full(255, 'x');
  AppendChar(full, 'y');
  EXPECT_EQ(full.size(), 255u);
}

// The columns a UTF-8 terminal gives a file's text: characters by their
// width, every byte that is no printable character one "?".
TEST(Format, ColumnsOfFileText) {
  const std::pair<const char*, size_t> cases[] = {
      {"GAME.EXE", 8},
      {"\xC3\x9C" "BER.EXE", 8},                   // U+00DC, two bytes, one column
      {"\xE6\x97\xA5\xE6\x9C\xAC.EXE", 8},         // two wide characters
      {"e\xCC\x81.EXE", 5},                        // a combining acute accent takes none
      {"\xEF\xBC\xA1", 2},                          // fullwidth A
      {"\xF0\x9F\x98\x80", 2},                      // an emoji
      {"\x9A" "BER.EXE", 8},                        // a code-page byte: one "?"
      {"\xE6\x97", 2},                              // a character cut short: each byte one
      {"A\x01\x1B\x7F", 4},                         // controls and DEL: one "?" each
      {"\xC2\x85", 2},                              // a C1 control as UTF-8: two "?"
      {"\xE2\x80\x8B", 0},                          // zero width space
      {"\xC2\xAD", 1},                              // the soft hyphen shows
      {"", 0},
  };
  for (const auto& [text, columns] : cases) EXPECT_EQ(Utf8TextColumns(text), columns) << text;
  EXPECT_EQ(CharacterColumns('A'), 1);
  EXPECT_EQ(CharacterColumns(0x1100), 2);  // Hangul initial jamo
  EXPECT_EQ(CharacterColumns(0x1160), 0);  // and its vowel
  EXPECT_EQ(CharacterColumns(0x10FFFF), 1);
  EXPECT_EQ(Utf8CodePoint("\xE6\x97\xA5", 3), 0x65E5u);
}

}  // namespace
}  // namespace veltron
