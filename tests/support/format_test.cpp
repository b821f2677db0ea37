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

}  // namespace
}  // namespace veltron
