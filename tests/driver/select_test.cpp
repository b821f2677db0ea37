#include "driver/select.h"

#include <gtest/gtest.h>

namespace veltron {
namespace {

TEST(Selection, WildcardRunsCollapseToOneStar) {
  const std::pair<const char*, const char*> cases[] = {
      {"A*?B.EXE", "A*B.EXE"}, {"A?*B.EXE", "A*B.EXE"}, {"A**?*B.*", "A*B.*"},
      {"?*?*.EXE", "*.EXE"},   {"A??B.EXE", "A??B.EXE"}, {"*", "*"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    NormalizeWildcards(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(Selection, DateTimeText) {
  DirEntry entry;
  entry.dosDate = static_cast<uint16_t>(((2026 - 1980) << 9) | (12 << 5) | 2);
  entry.dosTime = static_cast<uint16_t>((7 << 11) | (5 << 5) | 4);
  EXPECT_EQ(DateTimeText(entry), "02.12.26 07:05:08 ");
}

}  // namespace
}  // namespace veltron
