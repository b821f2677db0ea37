#include "driver/target.h"

#include <gtest/gtest.h>

#include "fixtures/exe_builder.h"

namespace veltron {
namespace {

class TargetReaders : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::Bytes bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    content_ = bytes;
    ASSERT_EQ(OpenTargetHandles(dir_.Write("t.bin", bytes)), 0);
  }
  void TearDown() override { CloseTarget(); }
  fixtures::TempDir dir_;
  fixtures::Bytes content_;
};

TEST_F(TargetReaders, ByteWordAndDwordReads) {
  SeekTarget(0x1FFE);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(ReadTargetWord(), content_[0x1FFE] | (content_[0x1FFF] << 8));
  EXPECT_EQ(ReadTargetDword(), static_cast<uint32_t>(content_[0x2000] | (content_[0x2001] << 8) |
                                                     (content_[0x2002] << 16) | (content_[0x2003] << 24)));
  EXPECT_EQ(TargetPosition(), 0x2004u);
  EXPECT_EQ(ErrorCode, 0);
}

TEST_F(TargetReaders, ReadsPastTheEndGiveZeroAndCode100) {
  SeekTarget(9999);
  EXPECT_EQ(ReadTargetWord(), content_[9999]);  // the high half counts as 0
  EXPECT_EQ(ErrorCode, 100);
  SeekTarget(0);  // a successful positioning clears the pending code
  EXPECT_EQ(ErrorCode, 0);
  SeekTarget(0xFFFFFFF0u);  // far beyond the end is accepted
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(ReadTargetDword(), 0u);
  EXPECT_EQ(ErrorCode, 100);
  PositionTarget(5);  // positioning for a comparison keeps the pending code
  EXPECT_EQ(ErrorCode, 100);
}

TEST_F(TargetReaders, CopyWindowRefillsAndStepsBack) {
  SeekCopy(5000);
  for (int p = 5000; p < 10000; ++p) ASSERT_EQ(NextCopyByte(), content_[p]) << p;
  EXPECT_EQ(copyWindow.windowCount, 904);  // windows of 4096 and 904 bytes
  EXPECT_EQ(NextCopyByte(), 0);
  EXPECT_EQ(copyWindow.windowCount, 904);  // the window stays at the end

  SeekCopy(0);
  NextCopyByte();
  NextCopyByte();
  SeekCopy(copyWindow.windowStart);  // inside the window: no file access
  EXPECT_EQ(copyWindow.windowIndex, -1);
  EXPECT_EQ(NextCopyByte(), content_[0]);
  SeekCopy(4095);
  EXPECT_EQ(NextCopyByte(), content_[4095]);
  EXPECT_EQ(NextCopyByte(), content_[4096]);  // refilled from the next block
}

TEST(ErrorTexts, KnownCodesAndTheRest) {
  EXPECT_EQ(ErrorText(0), "ok");
  EXPECT_EQ(ErrorText(2), "oops, file not found");
  EXPECT_EQ(ErrorText(20), "oh dear, File is either corrupt or a renamed .COM");
  EXPECT_EQ(ErrorText(28), "sorry too much relocations");
  EXPECT_EQ(ErrorText(21), "oops, access error");
  EXPECT_EQ(ErrorText(100), "oops, access error");
  EXPECT_EQ(ErrorText(255), "oops, access error");
  EXPECT_EQ(ErrorText(300), "unknown Error:300occurred");
  EXPECT_EQ(ErrorText(-1), "unknown Error:-1occurred");
}

}  // namespace
}  // namespace veltron
