#include "target/target.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/files.h"
#include "support/format.h"

namespace veltron {

namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kErrorTexts[] = {
    {0, "ok"},
    {2, "oops, file not found"},
    {3, "oops, path not found"},
    {4, "oh sorry, I have too many open files"},
    {5, "File access denied"},
    {6, "invalid file handle"},
    {12, "invalid File access mode"},
    {15, "invalid drive number"},
    {16, "Can't remove current directory"},
    {17, "Can't rename across drives"},
    {20, "oh dear, File is either corrupt or a renamed .COM"},
    {28, "sorry too much relocations"},
};

}  // namespace

// --- ByteSource ---------------------------------------------------------------

struct ByteSource::Shared {
  int fd = -1;
  bool memory = false;
  std::vector<uint8_t> image;
  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (fd >= 0) CloseFile(fd);
  }
};

ByteSource ByteSource::OfFile(int fd, int64_t size) {
  auto shared = std::make_shared<Shared>();
  shared->fd = fd;
  ByteSource source;
  source.shared_ = std::move(shared);
  source.size_ = size < 0 ? 0 : size;
  return source;
}

ByteSource ByteSource::OfImage(std::vector<uint8_t> image) {
  auto shared = std::make_shared<Shared>();
  shared->memory = true;
  shared->image = std::move(image);
  ByteSource source;
  source.size_ = static_cast<int64_t>(shared->image.size());
  source.shared_ = std::move(shared);
  return source;
}

int ByteSource::Descriptor() const { return shared_ != nullptr ? shared_->fd : -1; }

const uint8_t* ByteSource::ImageBytes() const {
  return shared_ != nullptr && shared_->memory ? shared_->image.data() : nullptr;
}

size_t ByteSource::Read(int64_t offset, uint8_t* out, size_t count) const {
  size_t held = 0;
  if (shared_ != nullptr && offset >= 0 && offset < size_) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    if (shared_->memory) {
      std::memcpy(out, shared_->image.data() + offset, wanted);
      held = wanted;
    } else if (ReadFileAt(shared_->fd, offset, out, wanted, held) != 0) {
      held = 0;
    }
  }
  if (held < count) std::memset(out + held, 0, count - held);
  return held;
}

int ByteSource::ReadRaw(int64_t offset, void* out, size_t count, size_t& got) const {
  got = 0;
  if (shared_ == nullptr) return kErrNotOpen;
  if (shared_->memory) {
    if (offset >= 0 && offset < size_) {
      got = std::min(count, static_cast<size_t>(size_ - offset));
      std::memcpy(out, shared_->image.data() + offset, got);
    }
    return 0;
  }
  return ReadFileAt(shared_->fd, offset, out, count, got);
}

int OpenFileBytes(const std::string& path, ByteSource& bytes, const OpenFolder* folder) {
  int fd = -1;
  int64_t size = 0;
  const int rc = OpenFileRead(path, fd, &size, folder);
  if (rc != 0) return rc;
  bytes = ByteSource::OfFile(fd, size);
  return 0;
}

// --- Reader -------------------------------------------------------------------

Reader::Reader(ByteSource bytes) : bytes_(std::move(bytes)) {}

const uint8_t* Reader::BlockData() const {
  const uint8_t* image = bytes_.ImageBytes();
  return image != nullptr ? image : block_.data();
}

bool Reader::LoadBlock(int64_t offset) {
  if (!bytes_.IsOpen() || offset < 0 || offset >= bytes_.Size()) return false;
  if (bytes_.ImageBytes() != nullptr) {
    // An image is one block of its own.
    blockStart_ = 0;
    blockCount_ = static_cast<size_t>(bytes_.Size());
    return true;
  }
  const int64_t start = offset - offset % static_cast<int64_t>(kTargetBlockSize);
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(kTargetBlockSize, bytes_.Size() - start));
  block_.resize(kTargetBlockSize);
  size_t got = 0;
  if (bytes_.ReadRaw(start, block_.data(), wanted, got) != 0 || got == 0) {
    blockStart_ = -1;
    blockCount_ = 0;
    return false;
  }
  blockStart_ = start;
  blockCount_ = std::min(got, wanted);
  return offset < start + static_cast<int64_t>(blockCount_);
}

size_t Reader::Peek(int64_t offset, uint8_t* out, size_t count) {
  // A long span comes in one call, past the block.
  if (count >= 4 * kTargetBlockSize) return bytes_.Read(offset, out, count);
  size_t held = 0;
  while (held < count) {
    const int64_t at = offset + static_cast<int64_t>(held);
    if (at < 0 || at >= bytes_.Size()) break;
    if (at < blockStart_ || at >= blockStart_ + static_cast<int64_t>(blockCount_)) {
      if (!LoadBlock(at)) break;
    }
    const size_t inBlock = static_cast<size_t>(blockStart_ + static_cast<int64_t>(blockCount_) - at);
    const size_t n = std::min(count - held, inBlock);
    std::memcpy(out + held, BlockData() + (at - blockStart_), n);
    held += n;
  }
  if (held < count) std::memset(out + held, 0, count - held);
  return held;
}

bool Reader::PeekByte(int64_t offset, uint8_t& byte) {
  if (offset < blockStart_ || offset >= blockStart_ + static_cast<int64_t>(blockCount_)) {
    if (!LoadBlock(offset)) return false;
  }
  byte = BlockData()[offset - blockStart_];
  return true;
}

bool Reader::PeekCountedText(int64_t offset, std::string& text) {
  text.clear();
  uint8_t length = 0;
  if (!PeekByte(offset, length)) return false;
  text.resize(length);
  return Peek(offset + 1, reinterpret_cast<uint8_t*>(text.data()), length) == length;
}

// The one place where a short read becomes the pending error.
size_t Reader::ReadBytes(uint8_t* out, size_t count) {
  const size_t held = Peek(position_, out, count);
  position_ += static_cast<uint32_t>(held);
  if (held < count) error = ReadError();
  return held;
}

uint8_t Reader::Byte() {
  uint8_t b = 0;
  if (PeekByte(position_, b)) {
    ++position_;
    return b;
  }
  ReadBytes(&b, 1);
  return b;
}

uint16_t Reader::Word() {
  uint8_t b[2];
  ReadBytes(b, sizeof b);
  return LittleWord(b, 0);
}

uint32_t Reader::Dword() {
  uint8_t b[4];
  ReadBytes(b, sizeof b);
  return LittleDword(b, 0);
}

std::string Reader::CountedText() {
  const uint8_t length = Byte();
  std::string text(length, '\0');
  ReadBytes(reinterpret_cast<uint8_t*>(text.data()), length);
  return text;
}

bool Reader::ZeroText(size_t maxLength, std::string& text) {
  text.clear();
  do {
    uint8_t b = 0;
    const bool there = ReadBytes(&b, 1) == 1;
    text.push_back(static_cast<char>(b));
    if (!there) return false;
  } while (text.back() != 0 && text.size() < maxLength);
  return true;
}

void Reader::Seek(uint32_t to) {
  if (!IsOpen()) {
    error = kErrNotOpen;
    return;
  }
  position_ = to;
  error = 0;
}

bool Reader::Move(uint32_t to) {
  if (!IsOpen()) {
    error = kErrNotOpen;
    return false;
  }
  position_ = to;
  return true;
}

void Reader::EmptyCopyWindow() {
  window_.start = 0;
  window_.count = 0;
  window_.index = 0;
}

uint8_t Reader::NextCopyByte() {
  CopyWindow& w = window_;
  if (w.index < w.count - 1) {
    ++w.index;
    return w.bytes[static_cast<size_t>(w.index)];
  }
  w.bytes.resize(kCopyWindowSize);
  size_t got = 0;
  const int rc = bytes_.ReadRaw(copyPosition_, w.bytes.data(), kCopyWindowSize, got);
  if (rc != 0) {
    copyFailure = rc;
    return 0;
  }
  if (got == 0) return 0;
  w.start = static_cast<int32_t>(copyPosition_);
  w.count = static_cast<int16_t>(got);
  w.index = 0;
  copyPosition_ += static_cast<int64_t>(got);
  return w.bytes[0];
}

void Reader::SeekCopy(int32_t to) {
  CopyWindow& w = window_;
  if (w.start <= to && to < w.start + w.count) {
    w.index = static_cast<int16_t>(to - w.start - 1);
    return;
  }
  // Positions before the start of the file are taken as the start.
  copyPosition_ = to < 0 ? 0 : to;
  w.count = 0;
  w.index = 0;
}

std::string ErrorText(int code) {
  for (const CodeText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  if (code >= 1 && code <= 255) return "oops, access error";
  return "unknown Error:" + DecimalText(code) + "occurred";
}

}  // namespace veltron
