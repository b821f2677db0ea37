// Access to the executable under examination: the bounded byte view of the
// open target (a file or an image held in memory), the readers on it that
// keep the pending error number, the 4096-byte window reader of the
// searches, and the error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltron {

// The pending error: 0 when nothing is pending.
extern int16_t ErrorCode;

inline constexpr int16_t kErrCorrupt = 20;
inline constexpr int16_t kErrSearchStart = 21;
inline constexpr int16_t kErrSegmentNumber = 24;
inline constexpr int16_t kErrEntryTable = 26;
inline constexpr int16_t kErrTooManyRelocs = 28;
inline constexpr int16_t kErrRelocLookup = 37;
inline constexpr int16_t kErrRead = 100;

inline constexpr int kCopyWindowSize = 4096;

struct CopyWindow {
  uint8_t window[kCopyWindowSize];
  int32_t windowStart;
  int16_t windowCount;
  int16_t windowIndex;
};
extern CopyWindow copyWindow;

inline constexpr size_t kTargetBlockSize = 4096;
// A file up to this size is read whole at opening, in one call, and served
// from memory; a larger one a block at a time.
inline constexpr int64_t kWholeFileLimit = int64_t{1} << 20;

// The bytes of the open target, from a file descriptor or from an image
// held in memory, with the same answers either way. Its reads are bounded
// by the size seen at opening and never touch ErrorCode: they answer
// whether all the bytes asked for were there, and bytes that are not there
// read as 0.
class TargetBytes {
 public:
  void AttachFile(int fd, int64_t size);
  void AttachImage(std::vector<uint8_t> image);
  void Detach();
  // Exchanges the targets of the two views.
  void SwapWith(TargetBytes& other);
  bool IsOpen() const { return fd_ >= 0 || inMemory_; }
  int64_t Size() const { return size_; }
  int Descriptor() const { return fd_; }  // -1 for an image

  // Whether [offset, offset + length) lies inside the target.
  bool Contains(int64_t offset, int64_t length) const {
    return offset >= 0 && length >= 0 && offset <= size_ && length <= size_ - offset;
  }
  // Copies the bytes from offset that the target holds, up to count, and
  // zeroes the rest of out; answers how many were there.
  size_t Read(int64_t offset, uint8_t* out, size_t count);
  bool ReadAll(int64_t offset, uint8_t* out, size_t count) { return Read(offset, out, count) == count; }
  bool ReadByte(int64_t offset, uint8_t& byte) {
    if (offset >= blockStart_ && offset < blockStart_ + static_cast<int64_t>(blockCount_)) {
      byte = data_[offset - blockStart_];
      return true;
    }
    if (!LoadBlock(offset)) return false;
    byte = data_[offset - blockStart_];
    return true;
  }
  // A length byte at offset and that many bytes after it (missing ones as
  // 0 characters); false when any of them is not there.
  bool ReadCountedText(int64_t offset, std::string& text);
  // Up to count bytes from offset as the file holds them now, also past the
  // size seen at opening; answers 0 or the system's code of a failed read.
  int ReadRaw(int64_t offset, void* out, size_t count, size_t& got);

 private:
  // Makes the block that holds offset current; false past the end.
  bool LoadBlock(int64_t offset);

  int fd_ = -1;
  bool inMemory_ = false;
  bool whole_ = false;  // a file read whole into image_
  std::vector<uint8_t> image_;
  int64_t size_ = 0;
  // A file is read a block at a time; an image is one block of its own.
  const uint8_t* data_ = nullptr;
  int64_t blockStart_ = -1;
  size_t blockCount_ = 0;
  uint8_t block_[kTargetBlockSize];
};

// The view of the open target.
TargetBytes& TargetView();

// Opens the file read-only; answers 0 or the DOS code of the failure.
int OpenTargetHandles(const std::string& path);
// Opens an image held in memory as the target, read as a file of its bytes.
void OpenTargetImage(std::vector<uint8_t> image);
bool IsTargetOpen();
void CloseTarget();
// Sets the open target aside, open as it is, so that another can be opened
// for a while; TakeTargetBack closes that other one and makes the one set
// aside the target again (read from its start), false when none is aside.
// Opening a file as the target closes one set aside.
void SetTargetAside();
bool TakeTargetBack();
// Size of the open target in bytes.
int64_t TargetSize();
// The descriptor of the program file behind the target: the target's own
// file, or the file set aside while an image made from it is the target
// (an unpacked program); -1 when there is none.
int ProgramFileDescriptor();
// Reads up to count bytes at offset from the file set aside (0 or the
// system's code of a failed read).
int ReadAsideSpan(int64_t offset, uint8_t* out, size_t count, size_t& got);

// What a lookup reports that read nothing that could fail: the pending
// error stays as it is.
inline constexpr int16_t kPendingErrorKept = -1;
// The code a read leaves when its bytes are not there: 100, or 6 when
// nothing is open.
int16_t TargetReadError();

// The readers at the target's position: they move it past the bytes that
// were there and leave ErrorCode 100 when some were not (6 when nothing is
// open); missing bytes read as 0.
uint8_t ReadTargetByte();
uint16_t ReadTargetWord();
uint32_t ReadTargetDword();
// count bytes into out; answers how many were there.
size_t ReadTargetBytes(uint8_t* out, size_t count);
// A length byte and that many bytes; a missing length byte is an empty text.
std::string ReadTargetCountedText();
// Bytes up to and with the first 0 (at least one, at most maxLength); a
// byte that is not there reads as that 0 and answers false.
bool ReadTargetZeroText(size_t maxLength, std::string& text);
// Positions as DOS takes them: unsigned 32-bit, beyond the end allowed.
void SeekTarget(uint32_t position);
// Positions the main handle without touching ErrorCode.
void PositionTarget(uint32_t position);
// Positions the main handle and keeps the pending error; false (error 6)
// when nothing is open.
bool MoveTarget(uint32_t position);
uint32_t TargetPosition();

// Reads up to count bytes at offset from the target without moving either
// reader; got is what was there. Answers 0 or the system's code.
int ReadTargetSpan(int64_t offset, void* buffer, size_t count, size_t& got);

uint8_t NextCopyByte();
void SeekCopy(int32_t position);
void EmptyCopyWindow();

std::string ErrorText(int code);

}  // namespace veltron
