// Access to the executable under examination: the byte reader on the main
// handle, the 4096-byte window reader on the copy handle, and the pending
// error number with its texts.
#pragma once

#include <cstdint>
#include <string>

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

// Opens both handles read-only; answers 0 or the DOS code of the failure.
int OpenTargetHandles(const std::string& path);
bool IsTargetOpen();
void CloseTarget();
// Size of the open target in bytes.
int64_t TargetSize();

uint8_t ReadTargetByte();
uint16_t ReadTargetWord();
uint32_t ReadTargetDword();
// Positions as DOS takes them: unsigned 32-bit, beyond the end allowed.
void SeekTarget(uint32_t position);
// Positions the main handle without touching ErrorCode.
void PositionTarget(uint32_t position);
uint32_t TargetPosition();

// Reads up to count bytes at offset from the target without moving either
// reader; got is what was there. Answers 0 or the system's code.
int ReadTargetSpan(int64_t offset, void* buffer, size_t count, size_t& got);

uint8_t NextCopyByte();
void SeekCopy(int32_t position);
void EmptyCopyWindow();

std::string ErrorText(int code);

}  // namespace veltron
