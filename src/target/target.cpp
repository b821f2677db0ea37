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
  // An image's bytes; a file's first bytes, read once at opening (the
  // headers and tables most analyses read lie there).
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
  source.size_ = size < 0 ? 0 : size;
  // A read that fails leaves the head empty: its bytes are then asked for
  // again where they are needed, and fail there.
  shared->image.resize(static_cast<size_t>(std::min<int64_t>(source.size_, kFileHeadSize)));
  size_t got = 0;
  if (ReadFileAt(fd, 0, shared->image.data(), shared->image.size(), got) != 0) got = 0;
  shared->image.resize(got);
  source.shared_ = std::move(shared);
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

size_t ByteSource::HeadSize() const { return shared_ != nullptr ? shared_->image.size() : 0; }

const uint8_t* ByteSource::HeadBytes() const { return shared_ != nullptr ? shared_->image.data() : nullptr; }

size_t ByteSource::Read(int64_t offset, uint8_t* out, size_t count) const {
  size_t held = 0;
  if (shared_ != nullptr && offset >= 0 && offset < size_) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    const std::vector<uint8_t>& head = shared_->image;
    if (static_cast<uint64_t>(offset) < head.size()) {
      held = std::min(wanted, head.size() - static_cast<size_t>(offset));
      std::memcpy(out, head.data() + offset, held);
    }
    if (held < wanted && !shared_->memory) {
      size_t more = 0;
      if (ReadFileAt(shared_->fd, offset + static_cast<int64_t>(held), out + held, wanted - held, more) == 0) {
        held += more;
      }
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

int OpenFileBytes(const std::string& path, ByteSource& bytes, const OpenFolder* folder, int64_t* mtime) {
  int fd = -1;
  int64_t size = 0;
  const int rc = OpenFileRead(path, fd, &size, folder, mtime);
  if (rc != 0) return rc;
  bytes = ByteSource::OfFile(fd, size);
  return 0;
}

// --- Reader -------------------------------------------------------------------

Reader::Reader(ByteSource bytes) : bytes_(std::move(bytes)) {}

const uint8_t* Reader::Block::Data(const ByteSource& bytes) const {
  return head ? bytes.HeadBytes() : held.data();
}

const Reader::Block* Reader::BlockHolding(int64_t offset) {
  for (int i = 0; i < 2; ++i) {
    const Block& b = blocks_[(current_ + i) % 2];
    if (b.start >= 0 && offset >= b.start && offset < b.start + static_cast<int64_t>(b.count)) {
      current_ = (current_ + i) % 2;
      return &b;
    }
  }
  return nullptr;
}

const Reader::Block* Reader::LoadBlock(int64_t offset, size_t length) {
  if (!bytes_.IsOpen() || offset < 0 || offset >= bytes_.Size()) return nullptr;
  if (static_cast<uint64_t>(offset) + length <= bytes_.HeadSize()) {
    // An image, or the head of a file, is one block of its own.
    Block& b = blocks_[current_];
    b.start = 0;
    b.count = bytes_.HeadSize();
    b.head = true;
    return &b;
  }
  // The other block goes: the one used last stays.
  current_ = 1 - current_;
  Block& b = blocks_[current_];
  const int64_t start = length <= kTargetBlockSize ? offset - offset % static_cast<int64_t>(kTargetBlockSize) : offset;
  const size_t span = std::max(length + static_cast<size_t>(offset - start), kTargetBlockSize);
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(span), bytes_.Size() - start));
  b.held.resize(wanted);
  b.head = false;
  size_t got = 0;
  if (bytes_.ReadRaw(start, b.held.data(), wanted, got) != 0 || got == 0) {
    b.start = -1;
    b.count = 0;
    return nullptr;
  }
  b.start = start;
  b.count = std::min(got, wanted);
  return offset < start + static_cast<int64_t>(b.count) ? &b : nullptr;
}

size_t Reader::Peek(int64_t offset, uint8_t* out, size_t count) {
  // A long span comes in one call, past the blocks.
  if (count >= 4 * kTargetBlockSize) return bytes_.Read(offset, out, count);
  size_t held = 0;
  while (held < count) {
    const int64_t at = offset + static_cast<int64_t>(held);
    if (at < 0 || at >= bytes_.Size()) break;
    const Block* b = BlockHolding(at);
    if (b == nullptr) b = LoadBlock(at, 1);
    if (b == nullptr) break;
    const size_t inBlock = static_cast<size_t>(b->start + static_cast<int64_t>(b->count) - at);
    const size_t n = std::min(count - held, inBlock);
    std::memcpy(out + held, b->Data(bytes_) + (at - b->start), n);
    held += n;
  }
  if (held < count) std::memset(out + held, 0, count - held);
  return held;
}

const uint8_t* Reader::Span(int64_t offset, size_t count, size_t& held) {
  held = 0;
  if (offset < 0 || offset >= bytes_.Size()) return nullptr;
  const size_t there = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), bytes_.Size() - offset));
  const Block* b = BlockHolding(offset);
  if (b == nullptr || offset + static_cast<int64_t>(there) > b->start + static_cast<int64_t>(b->count)) {
    b = LoadBlock(offset, there);
  }
  if (b == nullptr) return nullptr;
  held = std::min(there, static_cast<size_t>(b->start + static_cast<int64_t>(b->count) - offset));
  return b->Data(bytes_) + (offset - b->start);
}

bool Reader::PeekByte(int64_t offset, uint8_t& byte) {
  const Block* b = BlockHolding(offset);
  if (b == nullptr) b = LoadBlock(offset, 1);
  if (b == nullptr) return false;
  byte = b->Data(bytes_)[offset - b->start];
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
