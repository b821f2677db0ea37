#include "driver/target.h"

#include <unistd.h>

#include <cerrno>

#include "support/console.h"
#include "support/files.h"
#include "support/format.h"

namespace veltron {

int16_t ErrorCode = 0;
CopyWindow copyWindow{};

namespace {

constexpr int kReadBufferSize = 4096;

// The main handle is read through a buffer of its own: one system call per
// block, not per byte, with the byte-by-byte behaviour kept above it.
struct MainHandle {
  int fd = -1;
  int copyFd = -1;
  int64_t size = 0;
  uint32_t position = 0;
  int64_t bufferStart = -1;
  int bufferCount = 0;
  uint8_t buffer[kReadBufferSize];
};
MainHandle mainHandle;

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

// Fills the buffer with the block that holds position; false past the end.
bool LoadBlock(uint32_t position) {
  if (static_cast<int64_t>(position) >= mainHandle.size) return false;
  const int64_t start = static_cast<int64_t>(position) - static_cast<int64_t>(position) % kReadBufferSize;
  ssize_t n;
  do {
    n = ::pread(mainHandle.fd, mainHandle.buffer, kReadBufferSize, static_cast<off_t>(start));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    mainHandle.bufferStart = -1;
    mainHandle.bufferCount = 0;
    return false;
  }
  mainHandle.bufferStart = start;
  mainHandle.bufferCount = static_cast<int>(n);
  return static_cast<int64_t>(position) < start + n;
}

[[noreturn]] void CopyHandleFailed(int code) { ExitProgram(code == 0 ? 100 : code); }

}  // namespace

int OpenTargetHandles(const std::string& path) {
  CloseTarget();
  int fd = -1;
  const int rc = OpenFileRead(path, fd);
  if (rc != 0) return rc;
  int copyFd = -1;
  const int rc2 = OpenFileRead(path, copyFd);
  if (rc2 != 0) {
    CloseFile(fd);
    return rc2;
  }
  mainHandle.fd = fd;
  mainHandle.copyFd = copyFd;
  mainHandle.size = FileSizeOf(fd);
  if (mainHandle.size < 0) mainHandle.size = 0;
  mainHandle.position = 0;
  mainHandle.bufferStart = -1;
  mainHandle.bufferCount = 0;
  EmptyCopyWindow();
  return 0;
}

bool IsTargetOpen() { return mainHandle.fd >= 0; }

void CloseTarget() {
  if (mainHandle.fd < 0) return;
  CloseFile(mainHandle.fd);
  if (mainHandle.copyFd >= 0) CloseFile(mainHandle.copyFd);
  mainHandle.fd = -1;
  mainHandle.copyFd = -1;
  mainHandle.bufferStart = -1;
  mainHandle.bufferCount = 0;
}

int64_t TargetSize() { return mainHandle.size; }

uint8_t ReadTargetByte() {
  const uint32_t position = mainHandle.position;
  const int64_t p = position;
  if (mainHandle.fd < 0) {
    ErrorCode = 6;
    return 0;
  }
  if (p >= mainHandle.size) {
    ErrorCode = kErrRead;
    return 0;
  }
  if (mainHandle.bufferStart < 0 || p < mainHandle.bufferStart ||
      p >= mainHandle.bufferStart + mainHandle.bufferCount) {
    if (!LoadBlock(position)) {
      ErrorCode = kErrRead;
      return 0;
    }
  }
  mainHandle.position = position + 1;
  return mainHandle.buffer[p - mainHandle.bufferStart];
}

uint16_t ReadTargetWord() {
  const uint16_t low = ReadTargetByte();
  const uint16_t high = ReadTargetByte();
  return static_cast<uint16_t>(low | (high << 8));
}

uint32_t ReadTargetDword() {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(ReadTargetByte()) << (8 * i);
  return value;
}

void SeekTarget(uint32_t position) {
  if (mainHandle.fd < 0) {
    ErrorCode = 6;
    return;
  }
  mainHandle.position = position;
  ErrorCode = 0;
}

void PositionTarget(uint32_t position) { mainHandle.position = position; }

uint32_t TargetPosition() { return mainHandle.position; }

int ReadTargetSpan(int64_t offset, void* buffer, size_t count, size_t& got) {
  got = 0;
  if (mainHandle.fd < 0) return 6;
  return ReadBlockAt(mainHandle.fd, offset, buffer, count, got);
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
  const int64_t position = FilePosition(mainHandle.copyFd);
  if (position < 0) CopyHandleFailed(DosErrorFromErrno(errno));
  if (position >= FileSizeOf(mainHandle.copyFd)) return 0;
  size_t got = 0;
  const int rc = ReadBlock(mainHandle.copyFd, w.window, kCopyWindowSize, got);
  if (rc != 0) CopyHandleFailed(rc);
  if (got == 0) return 0;
  w.windowStart = static_cast<int32_t>(position);
  w.windowCount = static_cast<int16_t>(got);
  w.windowIndex = 0;
  return w.window[0];
}

void SeekCopy(int32_t position) {
  CopyWindow& w = copyWindow;
  if (w.windowStart <= position && position < w.windowStart + w.windowCount) {
    w.windowIndex = static_cast<int16_t>(position - w.windowStart - 1);
    return;
  }
  // Positions before the start of the file are taken as the start.
  const int rc = SeekFile(mainHandle.copyFd, position < 0 ? 0 : position);
  if (rc != 0) CopyHandleFailed(rc);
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

