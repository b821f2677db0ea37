#include "target/target.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/console.h"
#include "support/files.h"
#include "support/format.h"

namespace veltron {

int16_t ErrorCode = 0;
CopyWindow copyWindow{};

namespace {

TargetBytes view;
TargetBytes asideView;  // a target set aside

// The position of the byte readers; positions as DOS takes them.
uint32_t position = 0;
// Where the copy window's next refill reads.
int64_t copyPosition = 0;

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

[[noreturn]] void CopyHandleFailed(int code) { ExitProgram(code == 0 ? 100 : code); }

}  // namespace

void TargetBytes::AttachFile(int fd, int64_t size) {
  Detach();
  fd_ = fd;
  size_ = size < 0 ? 0 : size;
  data_ = block_;
  if (size_ == 0 || size_ > kWholeFileLimit) return;
  image_.resize(static_cast<size_t>(size_));
  size_t got = 0;
  if (ReadFileAt(fd_, 0, image_.data(), image_.size(), got) == 0 && got == image_.size()) {
    whole_ = true;
    data_ = image_.data();
    blockStart_ = 0;
    blockCount_ = got;
  } else {
    image_.clear();  // read a block at a time, as a larger file
  }
}

void TargetBytes::AttachImage(std::vector<uint8_t> image) {
  Detach();
  inMemory_ = true;
  image_ = std::move(image);
  size_ = static_cast<int64_t>(image_.size());
  data_ = image_.data();
  blockStart_ = 0;
  blockCount_ = image_.size();
}

void TargetBytes::Detach() {
  fd_ = -1;
  inMemory_ = false;
  whole_ = false;
  image_.clear();
  image_.shrink_to_fit();
  size_ = 0;
  data_ = nullptr;
  blockStart_ = -1;
  blockCount_ = 0;
}

void TargetBytes::SwapWith(TargetBytes& other) {
  // A view served from its own block points into it; an image or a whole
  // file stays where it is when the vectors are exchanged.
  const bool mineInBlock = data_ == block_;
  const bool theirsInBlock = other.data_ == other.block_;
  std::swap(fd_, other.fd_);
  std::swap(inMemory_, other.inMemory_);
  std::swap(whole_, other.whole_);
  image_.swap(other.image_);
  std::swap(size_, other.size_);
  std::swap(data_, other.data_);
  std::swap(blockStart_, other.blockStart_);
  std::swap(blockCount_, other.blockCount_);
  if (mineInBlock || theirsInBlock) {
    uint8_t held[kTargetBlockSize];
    std::memcpy(held, block_, kTargetBlockSize);
    std::memcpy(block_, other.block_, kTargetBlockSize);
    std::memcpy(other.block_, held, kTargetBlockSize);
  }
  if (theirsInBlock) data_ = block_;
  if (mineInBlock) other.data_ = other.block_;
}

bool TargetBytes::LoadBlock(int64_t offset) {
  if (fd_ < 0 || offset < 0 || offset >= size_) return false;
  const int64_t start = offset - offset % static_cast<int64_t>(kTargetBlockSize);
  // Only what the file held at opening is asked for (a file that grew
  // since still ends where it ended then): one call per block.
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(kTargetBlockSize, size_ - start));
  size_t got = 0;
  if (ReadFileAt(fd_, start, block_, wanted, got) != 0 || got == 0) {
    blockStart_ = -1;
    blockCount_ = 0;
    return false;
  }
  blockStart_ = start;
  blockCount_ = got;
  return offset < start + static_cast<int64_t>(got);
}

size_t TargetBytes::Read(int64_t offset, uint8_t* out, size_t count) {
  size_t held = 0;
  // A long span of a file read a block at a time comes in one call.
  if (!whole_ && !inMemory_ && fd_ >= 0 && count >= 4 * kTargetBlockSize && offset >= 0 && offset < size_) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    if (ReadFileAt(fd_, offset, out, wanted, held) != 0) held = 0;
    if (held < count) std::memset(out + held, 0, count - held);
    return held;
  }
  while (held < count) {
    const int64_t at = offset + static_cast<int64_t>(held);
    if (at < 0 || at >= size_) break;
    if (at < blockStart_ || at >= blockStart_ + static_cast<int64_t>(blockCount_)) {
      if (!LoadBlock(at)) break;
    }
    const size_t inBlock = static_cast<size_t>(blockStart_ + static_cast<int64_t>(blockCount_) - at);
    const size_t toEnd = static_cast<size_t>(size_ - at);
    const size_t n = std::min({count - held, inBlock, toEnd});
    std::memcpy(out + held, data_ + (at - blockStart_), n);
    held += n;
  }
  if (held < count) std::memset(out + held, 0, count - held);
  return held;
}

bool TargetBytes::ReadCountedText(int64_t offset, std::string& text) {
  text.clear();
  uint8_t length = 0;
  if (!ReadByte(offset, length)) return false;
  text.resize(length);
  return Read(offset + 1, reinterpret_cast<uint8_t*>(text.data()), length) == length;
}

int TargetBytes::ReadRaw(int64_t offset, void* out, size_t count, size_t& got) {
  got = 0;
  if (inMemory_) {
    if (offset >= 0 && offset < size_) {
      got = std::min(count, static_cast<size_t>(size_ - offset));
      std::memcpy(out, data_ + offset, got);
    }
    return 0;
  }
  if (fd_ < 0) return 6;
  return ReadFileAt(fd_, offset, out, count, got);
}

TargetBytes& TargetView() { return view; }

namespace {

void CloseView(TargetBytes& bytes) {
  if (!bytes.IsOpen()) return;
  const int fd = bytes.Descriptor();
  bytes.Detach();
  if (fd >= 0) CloseFile(fd);
}

}  // namespace

int OpenTargetHandles(const std::string& path) {
  CloseTarget();
  CloseView(asideView);
  int fd = -1;
  int64_t size = 0;
  const int rc = OpenFileRead(path, fd, &size);
  if (rc != 0) return rc;
  view.AttachFile(fd, size);
  position = 0;
  copyPosition = 0;
  EmptyCopyWindow();
  return 0;
}

void OpenTargetImage(std::vector<uint8_t> image) {
  CloseTarget();
  view.AttachImage(std::move(image));
  position = 0;
  copyPosition = 0;
  EmptyCopyWindow();
}

bool IsTargetOpen() { return view.IsOpen(); }

void CloseTarget() { CloseView(view); }

void SetTargetAside() {
  CloseView(asideView);
  view.SwapWith(asideView);
}

bool TakeTargetBack() {
  if (!asideView.IsOpen()) return false;
  CloseTarget();
  view.SwapWith(asideView);
  position = 0;
  copyPosition = 0;
  EmptyCopyWindow();
  return true;
}

int64_t TargetSize() { return view.Size(); }

int ProgramFileDescriptor() { return view.Descriptor() >= 0 ? view.Descriptor() : asideView.Descriptor(); }

int ReadAsideSpan(int64_t offset, uint8_t* out, size_t count, size_t& got) {
  got = 0;
  if (asideView.Descriptor() < 0) return 6;
  return asideView.ReadRaw(offset, out, count, got);
}

int16_t TargetReadError() { return view.IsOpen() ? kErrRead : 6; }

// The one place where a short read becomes the pending error.
size_t ReadTargetBytes(uint8_t* out, size_t count) {
  const size_t held = view.Read(position, out, count);
  position += static_cast<uint32_t>(held);
  if (held < count) ErrorCode = TargetReadError();
  return held;
}

uint8_t ReadTargetByte() {
  uint8_t b = 0;
  if (view.ReadByte(position, b)) {
    ++position;
    return b;
  }
  ReadTargetBytes(&b, 1);
  return b;
}

uint16_t ReadTargetWord() {
  uint8_t b[2];
  ReadTargetBytes(b, sizeof b);
  return LittleWord(b, 0);
}

uint32_t ReadTargetDword() {
  uint8_t b[4];
  ReadTargetBytes(b, sizeof b);
  return LittleDword(b, 0);
}

std::string ReadTargetCountedText() {
  const uint8_t length = ReadTargetByte();
  std::string text(length, '\0');
  ReadTargetBytes(reinterpret_cast<uint8_t*>(text.data()), length);
  return text;
}

bool ReadTargetZeroText(size_t maxLength, std::string& text) {
  text.clear();
  do {
    uint8_t b = 0;
    const bool there = ReadTargetBytes(&b, 1) == 1;
    text.push_back(static_cast<char>(b));
    if (!there) return false;
  } while (text.back() != 0 && text.size() < maxLength);
  return true;
}

void SeekTarget(uint32_t to) {
  if (!view.IsOpen()) {
    ErrorCode = 6;
    return;
  }
  position = to;
  ErrorCode = 0;
}

void PositionTarget(uint32_t to) { position = to; }

bool MoveTarget(uint32_t to) {
  if (!view.IsOpen()) {
    ErrorCode = 6;
    return false;
  }
  position = to;
  return true;
}

uint32_t TargetPosition() { return position; }

int ReadTargetSpan(int64_t offset, void* buffer, size_t count, size_t& got) {
  return view.ReadRaw(offset, buffer, count, got);
}

void EmptyCopyWindow() {
  copyWindow.windowStart = 0;
  copyWindow.windowCount = 0;
  copyWindow.windowIndex = 0;
}

uint8_t NextCopyByte() {
  CopyWindow& w = copyWindow;
  if (w.windowIndex < w.windowCount - 1) {
    ++w.windowIndex;
    return w.window[w.windowIndex];
  }
  size_t got = 0;
  const int rc = view.ReadRaw(copyPosition, w.window, kCopyWindowSize, got);
  if (rc != 0) CopyHandleFailed(rc);
  if (got == 0) return 0;
  w.windowStart = static_cast<int32_t>(copyPosition);
  w.windowCount = static_cast<int16_t>(got);
  w.windowIndex = 0;
  copyPosition += static_cast<int64_t>(got);
  return w.window[0];
}

void SeekCopy(int32_t to) {
  CopyWindow& w = copyWindow;
  if (w.windowStart <= to && to < w.windowStart + w.windowCount) {
    w.windowIndex = static_cast<int16_t>(to - w.windowStart - 1);
    return;
  }
  // Positions before the start of the file are taken as the start.
  copyPosition = to < 0 ? 0 : to;
  w.windowCount = 0;
  w.windowIndex = 0;
}

std::string ErrorText(int code) {
  for (const CodeText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  if (code >= 1 && code <= 255) return "oops, access error";
  return "unknown Error:" + DecimalText(code) + "occurred";
}

}  // namespace veltron

