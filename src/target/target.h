// The bytes of an executable under examination and the readers on them:
// the bounded byte source of a file or of an image held in memory, and the
// reader that carries a position and a pending error from read to read, as
// one analysis of one program goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltron {

inline constexpr int16_t kErrCorrupt = 20;
inline constexpr int16_t kErrSearchStart = 21;
inline constexpr int16_t kErrSegmentNumber = 24;
inline constexpr int16_t kErrEntryTable = 26;
inline constexpr int16_t kErrTooManyRelocs = 28;
inline constexpr int16_t kErrRelocLookup = 37;
inline constexpr int16_t kErrRead = 100;
inline constexpr int16_t kErrNotOpen = 6;

// What a lookup reports that read nothing that could fail: the pending
// error stays as it is.
inline constexpr int16_t kPendingErrorKept = -1;

inline constexpr int kCopyWindowSize = 4096;
inline constexpr size_t kTargetBlockSize = 4096;
// The first bytes of a file, read at once when it is opened.
inline constexpr int64_t kFileHeadSize = 8192;

// The bytes of a file, read where they are asked for, or of an image held
// in memory, bounded by the size seen at opening. Reads never touch an
// error: they answer how many of the bytes asked for were there, and the
// bytes that are not there read as 0. A source does not change once made,
// and copies share the file or the image, so several readers (on several
// threads) may read one source.
class ByteSource {
 public:
  ByteSource() = default;
  // Takes the descriptor; the last copy closes it.
  static ByteSource OfFile(int fd, int64_t size);
  static ByteSource OfImage(std::vector<uint8_t> image);

  bool IsOpen() const { return shared_ != nullptr; }
  int64_t Size() const { return size_; }
  int Descriptor() const;  // -1 for an image
  // The image's bytes when the source is one, nullptr for a file.
  const uint8_t* ImageBytes() const;
  // The bytes held from the start: an image's all, a file's head (read at
  // opening, kFileHeadSize at most; fewer when the read failed).
  size_t HeadSize() const;
  const uint8_t* HeadBytes() const;

  // Whether [offset, offset + length) lies inside the source.
  bool Contains(int64_t offset, int64_t length) const {
    return offset >= 0 && length >= 0 && offset <= size_ && length <= size_ - offset;
  }
  // Copies the bytes from offset that the source holds, up to count, and
  // zeroes the rest of out; answers how many were there.
  size_t Read(int64_t offset, uint8_t* out, size_t count) const;
  // Up to count bytes from offset as the file holds them now, also past the
  // size seen at opening; answers 0 or the system's code of a failed read.
  int ReadRaw(int64_t offset, void* out, size_t count, size_t& got) const;

 private:
  struct Shared;
  std::shared_ptr<const Shared> shared_;
  int64_t size_ = 0;
};

class OpenFolder;
// Opens the file read-only as a byte source (relative to the open folder
// given, when it is the file's); answers 0 or the DOS code of the failure
// (5 for anything but a regular file).
// mtime, when given, gets the file's modification time.
int OpenFileBytes(const std::string& path, ByteSource& bytes, const OpenFolder* folder = nullptr,
                  int64_t* mtime = nullptr);

// One reading of a byte source: the position of the byte readers, the
// pending error they leave (0 when nothing is pending), a block of the
// source held for the small reads, and the 4096-byte window the traced
// searches read through.
class Reader {
 public:
  Reader() = default;
  explicit Reader(ByteSource bytes);

  const ByteSource& Bytes() const { return bytes_; }
  bool IsOpen() const { return bytes_.IsOpen(); }
  int64_t Size() const { return bytes_.Size(); }

  // The pending error.
  int16_t error = 0;
  // The code a read leaves when its bytes are not there: 100, or 6 when
  // nothing is open.
  int16_t ReadError() const { return IsOpen() ? kErrRead : kErrNotOpen; }

  // --- reads at an offset that leave the position and the error alone ---
  size_t Peek(int64_t offset, uint8_t* out, size_t count);
  bool PeekAll(int64_t offset, uint8_t* out, size_t count) { return Peek(offset, out, count) == count; }
  bool PeekByte(int64_t offset, uint8_t& byte);
  // A length byte at offset and that many bytes after it (missing ones as
  // 0 characters); false when any of them is not there.
  bool PeekCountedText(int64_t offset, std::string& text);
  // The bytes [offset, offset + count) as held by the reader, cut at the
  // end of the source: held says how many; nullptr when none are there.
  // Valid until the next read.
  const uint8_t* Span(int64_t offset, size_t count, size_t& held);

  // --- the readers at the position: they move it past the bytes that
  // were there and leave the error 100 when some were not (6 when nothing
  // is open); missing bytes read as 0 ---
  uint8_t Byte();
  uint16_t Word();
  uint32_t Dword();
  // count bytes into out; answers how many were there.
  size_t ReadBytes(uint8_t* out, size_t count);
  // A length byte and that many bytes; a missing length byte is an empty text.
  std::string CountedText();
  // Bytes up to and with the first 0 (at least one, at most maxLength); a
  // byte that is not there reads as that 0 and answers false.
  bool ZeroText(size_t maxLength, std::string& text);
  // Positions as DOS takes them: unsigned 32-bit, beyond the end allowed;
  // a seek starts a fresh error state (6 when nothing is open).
  void Seek(uint32_t position);
  // Positions without touching the error.
  void Position(uint32_t position) { position_ = position; }
  // Positions and keeps the pending error; false (error 6) when nothing is open.
  bool Move(uint32_t position);
  uint32_t Tell() const { return position_; }

  // --- the copy window ---
  uint8_t NextCopyByte();
  void SeekCopy(int32_t position);
  // The system's code of a read of the window that failed (0: none); the
  // window then reads as the end of the file.
  int copyFailure = 0;

 private:
  // Two blocks of the source are held: the one used last and the one
  // before it (the head stands for itself).
  struct Block {
    std::vector<uint8_t> held;
    bool head = false;  // the source's head, not held here
    int64_t start = -1;
    size_t count = 0;
    const uint8_t* Data(const ByteSource& bytes) const;
  };
  const Block* BlockHolding(int64_t offset);
  // Reads the block that holds [offset, offset + length) (a block of
  // kTargetBlockSize around offset for short lengths); nullptr past the end.
  const Block* LoadBlock(int64_t offset, size_t length);

  ByteSource bytes_;
  uint32_t position_ = 0;
  Block blocks_[2];
  int current_ = 0;
  struct CopyWindow {
    std::vector<uint8_t> bytes;
    int32_t start = 0;
    int16_t count = 0;
    int16_t index = 0;
  } window_;
  int64_t copyPosition_ = 0;
};

std::string ErrorText(int code);

}  // namespace veltron
