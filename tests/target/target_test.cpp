#include "target/target.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/exe_builder.h"

namespace veltron {
namespace {

// The same readers over a file and over the same bytes held in memory.
class TargetReaders : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fixtures::Bytes bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    content_ = bytes;
    if (GetParam()) {
      OpenTargetImage(bytes);
    } else {
      ASSERT_EQ(OpenTargetHandles(dir_.Write("t.bin", bytes)), 0);
    }
  }
  void TearDown() override { CloseTarget(); }
  fixtures::TempDir dir_;
  fixtures::Bytes content_;
};

TEST_P(TargetReaders, ByteWordAndDwordReads) {
  SeekTarget(0x1FFE);
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(ReadTargetWord(), content_[0x1FFE] | (content_[0x1FFF] << 8));
  EXPECT_EQ(ReadTargetDword(), static_cast<uint32_t>(content_[0x2000] | (content_[0x2001] << 8) |
                                                     (content_[0x2002] << 16) | (content_[0x2003] << 24)));
  EXPECT_EQ(TargetPosition(), 0x2004u);
  EXPECT_EQ(ErrorCode, 0);
}

TEST_P(TargetReaders, ReadsPastTheEndGiveZeroAndCode100) {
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

TEST_P(TargetReaders, CopyWindowRefillsAndStepsBack) {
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

TEST_P(TargetReaders, SpansAndTextsReadWhatIsThereAndZeroTheRest) {
  SeekTarget(9998);
  uint8_t four[4] = {1, 1, 1, 1};
  EXPECT_EQ(ReadTargetBytes(four, sizeof four), 2u);
  EXPECT_EQ(four[0], content_[9998]);
  EXPECT_EQ(four[1], content_[9999]);
  EXPECT_EQ(four[2], 0);
  EXPECT_EQ(four[3], 0);
  EXPECT_EQ(TargetPosition(), 10000u);  // past the bytes that were there
  EXPECT_EQ(ErrorCode, 100);

  // A read that succeeds keeps a pending error.
  PositionTarget(0);
  EXPECT_EQ(ReadTargetBytes(four, sizeof four), 4u);
  EXPECT_EQ(ErrorCode, 100);
  ASSERT_TRUE(MoveTarget(10));
  EXPECT_EQ(ErrorCode, 100);

  // The byte at 9990 is a length that reaches past the end: the missing
  // characters read as 0 and the code is pending.
  const size_t length = content_[9990];
  ASSERT_GT(length, 9u);
  SeekTarget(9990);
  const std::string text = ReadTargetCountedText();
  ASSERT_EQ(text.size(), length);
  EXPECT_EQ(static_cast<uint8_t>(text[0]), content_[9991]);
  EXPECT_EQ(text[9], '\0');
  EXPECT_EQ(ErrorCode, 100);

  std::string zeroText;
  SeekTarget(9999);
  EXPECT_FALSE(ReadTargetZeroText(10, zeroText));
  EXPECT_EQ(zeroText, std::string(1, static_cast<char>(content_[9999])) + '\0');
  SeekTarget(0);  // content_[0] is 0: the text is that byte
  EXPECT_TRUE(ReadTargetZeroText(10, zeroText));
  EXPECT_EQ(zeroText, std::string(1, '\0'));
  EXPECT_EQ(ErrorCode, 0);

  TargetBytes& view = TargetView();
  EXPECT_TRUE(view.Contains(0, 10000));
  EXPECT_TRUE(view.Contains(10000, 0));
  EXPECT_FALSE(view.Contains(9999, 2));
  EXPECT_FALSE(view.Contains(-1, 1));
  EXPECT_FALSE(view.Contains(1, INT64_MAX));
  std::string counted;
  EXPECT_TRUE(view.ReadCountedText(5, counted));
  EXPECT_EQ(counted.size(), content_[5]);
  EXPECT_EQ(ErrorCode, 0);  // the view never touches it
}

INSTANTIATE_TEST_SUITE_P(FileAndImage, TargetReaders, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Image" : "File"; });

TEST(TargetView, AFileThatGrowsAfterOpeningEndsWhereItEnded) {
  fixtures::TempDir dir;
  const std::string path = dir.Write("t.bin", fixtures::Bytes(100, 0x41));
  ASSERT_EQ(OpenTargetHandles(path), 0);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, 'B');
  SeekTarget(99);
  EXPECT_EQ(ReadTargetByte(), 0x41);
  EXPECT_EQ(ReadTargetByte(), 0);
  EXPECT_EQ(ErrorCode, 100);
  CloseTarget();
}

TEST(TargetView, NothingOpenReadsAsCode6) {
  CloseTarget();
  EXPECT_FALSE(IsTargetOpen());
  SeekTarget(0);
  EXPECT_EQ(ErrorCode, 6);
  ErrorCode = 0;
  EXPECT_EQ(ReadTargetWord(), 0);
  EXPECT_EQ(ErrorCode, 6);
  EXPECT_FALSE(MoveTarget(0));
  EXPECT_EQ(TargetReadError(), 6);
  ErrorCode = 0;
}

// A file set aside while an image is the target comes back as it was, read
// whole (small) or a block at a time (beyond the whole-file limit), its
// current block included; opening another file closes it.
TEST(TargetView, AFileSetAsideComesBackAsItWas) {
  fixtures::TempDir dir;
  for (const size_t size : {size_t{5000}, static_cast<size_t>(kWholeFileLimit) + 5000}) {
    SCOPED_TRACE(size);
    fixtures::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 4096);
    ASSERT_EQ(OpenTargetHandles(dir.Write("t.bin", bytes)), 0);
    SeekTarget(4100);
    EXPECT_EQ(ReadTargetByte(), bytes[4100]);
    SetTargetAside();
    EXPECT_FALSE(IsTargetOpen());
    OpenTargetImage(fixtures::Bytes(10, 0xEE));
    EXPECT_EQ(TargetSize(), 10);
    SeekTarget(5);
    EXPECT_EQ(ReadTargetByte(), 0xEE);
    ASSERT_TRUE(TakeTargetBack());
    EXPECT_EQ(TargetSize(), static_cast<int64_t>(size));
    EXPECT_EQ(TargetView().Descriptor() >= 0, true);
    for (const size_t at : {size_t{0}, size_t{4100}, size_t{4999}, size - 1}) {
      SeekTarget(static_cast<uint32_t>(at));
      EXPECT_EQ(ReadTargetByte(), bytes[at]) << at;
    }
    EXPECT_EQ(ErrorCode, 0);
    EXPECT_FALSE(TakeTargetBack());
    SetTargetAside();
    ASSERT_EQ(OpenTargetHandles(dir.Write("u.bin", {1, 2, 3})), 0);
    EXPECT_FALSE(TakeTargetBack());
    CloseTarget();
  }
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
