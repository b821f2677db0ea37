#include "target/target.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
      source_ = ByteSource::OfImage(bytes);
    } else {
      path_ = dir_.Write("t.bin", bytes);
      ASSERT_EQ(OpenFileBytes(path_, source_), 0);
    }
    reader_ = Reader(source_);
  }
  bool IsFile() const { return !GetParam(); }
  fixtures::TempDir dir_;
  std::string path_;
  fixtures::Bytes content_;
  ByteSource source_;
  Reader reader_;
};

TEST_P(TargetReaders, ByteWordAndDwordReads) {
  reader_.Seek(0x1FFE);
  EXPECT_EQ(reader_.error, 0);
  EXPECT_EQ(reader_.Word(), content_[0x1FFE] | (content_[0x1FFF] << 8));
  EXPECT_EQ(reader_.Dword(), static_cast<uint32_t>(content_[0x2000] | (content_[0x2001] << 8) |
                                                   (content_[0x2002] << 16) | (content_[0x2003] << 24)));
  EXPECT_EQ(reader_.Tell(), 0x2004u);
  EXPECT_EQ(reader_.error, 0);
}

TEST_P(TargetReaders, ReadsPastTheEndGiveZeroAndCode100) {
  reader_.Seek(9999);
  EXPECT_EQ(reader_.Word(), content_[9999]);  // the high half counts as 0
  EXPECT_EQ(reader_.error, 100);
  reader_.Seek(0);  // a successful positioning clears the pending code
  EXPECT_EQ(reader_.error, 0);
  reader_.Seek(0xFFFFFFF0u);  // far beyond the end is accepted
  EXPECT_EQ(reader_.error, 0);
  EXPECT_EQ(reader_.Dword(), 0u);
  EXPECT_EQ(reader_.error, 100);
  reader_.Position(5);  // positioning for a comparison keeps the pending code
  EXPECT_EQ(reader_.error, 100);
}

// The window's bytes are read from the source only when the window is
// refilled: a file changed under it shows where the window lies (the
// image's bytes cannot change, so there only the values are checked).
TEST_P(TargetReaders, CopyWindowRefillsAndStepsBack) {
  fixtures::Bytes changed = content_;
  for (uint8_t& b : changed) b = static_cast<uint8_t>(~b);

  reader_.SeekCopy(5000);
  for (int p = 5000; p < 10000; ++p) ASSERT_EQ(reader_.NextCopyByte(), content_[p]) << p;
  EXPECT_EQ(reader_.NextCopyByte(), 0);
  EXPECT_EQ(reader_.copyFailure, 0);
  if (IsFile()) {
    // Windows of 4096 and 904 bytes: the last one, 9096 to the end, stays
    // at the end and is stepped back into without a read.
    dir_.Write("t.bin", changed);
    reader_.SeekCopy(9096);
    EXPECT_EQ(reader_.NextCopyByte(), content_[9096]);
    reader_.SeekCopy(9999);
    EXPECT_EQ(reader_.NextCopyByte(), content_[9999]);
    EXPECT_EQ(reader_.NextCopyByte(), 0);
    reader_.SeekCopy(9095);  // in front of it: read anew
    EXPECT_EQ(reader_.NextCopyByte(), changed[9095]);
    dir_.Write("t.bin", content_);
  }

  reader_.SeekCopy(0);
  reader_.NextCopyByte();
  reader_.NextCopyByte();
  reader_.SeekCopy(0);  // inside the window: no file access, from its start
  if (IsFile()) dir_.Write("t.bin", changed);
  EXPECT_EQ(reader_.NextCopyByte(), content_[0]);
  reader_.SeekCopy(4095);
  EXPECT_EQ(reader_.NextCopyByte(), content_[4095]);
  // Refilled from the next block.
  EXPECT_EQ(reader_.NextCopyByte(), IsFile() ? changed[4096] : content_[4096]);
}

TEST_P(TargetReaders, SpansAndTextsReadWhatIsThereAndZeroTheRest) {
  reader_.Seek(9998);
  uint8_t four[4] = {1, 1, 1, 1};
  EXPECT_EQ(reader_.ReadBytes(four, sizeof four), 2u);
  EXPECT_EQ(four[0], content_[9998]);
  EXPECT_EQ(four[1], content_[9999]);
  EXPECT_EQ(four[2], 0);
  EXPECT_EQ(four[3], 0);
  EXPECT_EQ(reader_.Tell(), 10000u);  // past the bytes that were there
  EXPECT_EQ(reader_.error, 100);

  // A read that succeeds keeps a pending error.
  reader_.Position(0);
  EXPECT_EQ(reader_.ReadBytes(four, sizeof four), 4u);
  EXPECT_EQ(reader_.error, 100);
  ASSERT_TRUE(reader_.Move(10));
  EXPECT_EQ(reader_.error, 100);

  // The byte at 9990 is a length that reaches past the end: the missing
  // characters read as 0 and the code is pending.
  const size_t length = content_[9990];
  ASSERT_GT(length, 9u);
  reader_.Seek(9990);
  const std::string text = reader_.CountedText();
  ASSERT_EQ(text.size(), length);
  EXPECT_EQ(static_cast<uint8_t>(text[0]), content_[9991]);
  EXPECT_EQ(text[9], '\0');
  EXPECT_EQ(reader_.error, 100);

  std::string zeroText;
  reader_.Seek(9999);
  EXPECT_FALSE(reader_.ZeroText(10, zeroText));
  EXPECT_EQ(zeroText, std::string(1, static_cast<char>(content_[9999])) + '\0');
  reader_.Seek(0);  // content_[0] is 0: the text is that byte
  EXPECT_TRUE(reader_.ZeroText(10, zeroText));
  EXPECT_EQ(zeroText, std::string(1, '\0'));
  EXPECT_EQ(reader_.error, 0);

  EXPECT_TRUE(source_.Contains(0, 10000));
  EXPECT_TRUE(source_.Contains(10000, 0));
  EXPECT_FALSE(source_.Contains(9999, 2));
  EXPECT_FALSE(source_.Contains(-1, 1));
  EXPECT_FALSE(source_.Contains(1, INT64_MAX));
  // The reads at an offset leave the position and the error alone.
  std::string counted;
  EXPECT_TRUE(reader_.PeekCountedText(5, counted));
  EXPECT_EQ(counted.size(), content_[5]);
  EXPECT_FALSE(reader_.PeekCountedText(9990, counted));
  uint8_t two[2] = {1, 1};
  EXPECT_FALSE(reader_.PeekAll(9999, two, sizeof two));
  EXPECT_EQ(two[0], content_[9999]);
  EXPECT_EQ(two[1], 0);
  EXPECT_EQ(source_.Read(9999, two, sizeof two), 1u);
  EXPECT_EQ(reader_.error, 0);
  EXPECT_EQ(reader_.Tell(), 1u);
}

INSTANTIATE_TEST_SUITE_P(FileAndImage, TargetReaders, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Image" : "File"; });

TEST(TargetView, AFileThatGrowsAfterOpeningEndsWhereItEnded) {
  fixtures::TempDir dir;
  const std::string path = dir.Write("t.bin", fixtures::Bytes(100, 0x41));
  ByteSource source;
  ASSERT_EQ(OpenFileBytes(path, source), 0);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, 'B');
  Reader reader(source);
  reader.Seek(99);
  EXPECT_EQ(reader.Byte(), 0x41);
  EXPECT_EQ(reader.Byte(), 0);
  EXPECT_EQ(reader.error, 100);
  EXPECT_EQ(source.Size(), 100);
}

TEST(TargetView, NothingOpenReadsAsCode6) {
  Reader reader;
  EXPECT_FALSE(reader.IsOpen());
  reader.Seek(0);
  EXPECT_EQ(reader.error, 6);
  reader.error = 0;
  EXPECT_EQ(reader.Word(), 0);
  EXPECT_EQ(reader.error, 6);
  EXPECT_FALSE(reader.Move(0));
  EXPECT_EQ(reader.ReadError(), 6);
  // The copy window notes the failed read and reads as the end.
  EXPECT_EQ(reader.NextCopyByte(), 0);
  EXPECT_EQ(reader.copyFailure, 6);
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A file's bytes stay open while a copy of its source lives (the packed
// file behind its unpacked program), however other sources are read in
// the meantime, and each reader keeps its own block and position; the last
// copy closes the file. Files of any size are read a block at a time.
TEST(TargetView, SourcesAndTheirReadersAreIndependent) {
  fixtures::TempDir dir;
  for (const size_t size : {size_t{5000}, (size_t{1} << 20) + 5000}) {
    SCOPED_TRACE(size);
    fixtures::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 4096);
    int fd = -1;
    {
      ByteSource file;
      ASSERT_EQ(OpenFileBytes(dir.Write("t.bin", bytes), file), 0);
      fd = file.Descriptor();
      ASSERT_GE(fd, 0);
      EXPECT_EQ(file.ImageBytes(), nullptr);
      Reader first(file);
      first.Seek(4100);
      EXPECT_EQ(first.Byte(), bytes[4100]);

      ByteSource image = ByteSource::OfImage(fixtures::Bytes(10, 0xEE));
      EXPECT_EQ(image.Size(), 10);
      EXPECT_EQ(image.Descriptor(), -1);
      Reader other(image);
      other.Seek(5);
      EXPECT_EQ(other.Byte(), 0xEE);

      ByteSource kept = file;
      file = ByteSource{};
      EXPECT_FALSE(file.IsOpen());
      EXPECT_EQ(kept.Descriptor(), fd);
      EXPECT_EQ(kept.Size(), static_cast<int64_t>(size));
      Reader second(kept);
      for (const size_t at : {size_t{0}, size_t{4100}, size_t{4999}, size - 1}) {
        first.Seek(static_cast<uint32_t>(at));
        EXPECT_EQ(first.Byte(), bytes[at]) << at;
        second.Seek(static_cast<uint32_t>(size - 1 - at));
        EXPECT_EQ(second.Byte(), bytes[size - 1 - at]) << at;
      }
      EXPECT_EQ(first.error, 0);
      EXPECT_EQ(second.error, 0);
      EXPECT_EQ(other.Tell(), 6u);
      EXPECT_TRUE(DescriptorOpen(fd));
      kept = ByteSource{};
      EXPECT_TRUE(DescriptorOpen(fd));  // the readers still hold it
    }
    EXPECT_FALSE(DescriptorOpen(fd));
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
