#include "repair/search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "driver/open.h"
#include "driver/options.h"
#include "driver/startup.h"
#include "driver/target.h"
#include "support/console.h"
#include "support/format.h"

namespace veltron {

std::array<int32_t, kMatchListSize> matchList{};

namespace {

void WriteDebugByte(uint8_t value) { WriteText(PadLeft(Hex2(value), 3)); }

void WriteDebugPattern(PatternView pattern) {
  for (const uint8_t b : pattern) WriteDebugByte(b);
}

int32_t ClampAddress(int64_t address) {
  if (address > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (address < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(address);
}

constexpr uint8_t kAnyByte = 0xFF;
constexpr size_t kScanChunk = 256 * 1024;

// The search without the debug trace, over the file's bytes held in a
// buffer a chunk at a time (bytes past the end read as 0, as through the
// copy reader): candidates are found with memchr, the rest compared there.
// Answers the first byte of the first match in [start, last), or -1.
int64_t ScanForPattern(int64_t start, int64_t last, PatternView pattern) {
  static uint8_t buffer[kScanChunk + 256];
  const size_t size = pattern.size();
  const uint8_t first = pattern[0];
  // The last fixed byte is checked before the whole comparison.
  size_t check = size - 1;
  while (check > 0 && pattern[check] == kAnyByte) --check;
  for (int64_t chunk = start; chunk < last; chunk += static_cast<int64_t>(kScanChunk)) {
    const size_t candidates = static_cast<size_t>(std::min<int64_t>(kScanChunk, last - chunk));
    const size_t wanted = candidates + size - 1;
    TargetView().Read(chunk, buffer, wanted);  // past the end: zeros
    const uint8_t* at = buffer;
    const uint8_t* const end = buffer + candidates;
    while ((at = static_cast<const uint8_t*>(std::memchr(at, first, static_cast<size_t>(end - at)))) != nullptr) {
      if (at[check] == pattern[check]) {
        size_t j = 1;
        while (j < size && (pattern[j] == kAnyByte || pattern[j] == at[j])) ++j;
        if (j == size) return chunk + (at - buffer);
      }
      ++at;
    }
  }
  return -1;
}

}  // namespace

bool MatchAt(int32_t address, PatternView pattern) {
  const bool debug = runOptions.debugMatches;
  PositionTarget(static_cast<uint32_t>(address));
  bool result = true;
  if (debug) {
    EndReportLine();
    WriteDebugPattern(pattern);
    EndReportLine();
  }
  for (const uint8_t wanted : pattern) {
    const uint8_t b = ReadTargetByte();
    if (debug) WriteDebugByte(b);
    if (wanted != 0xFF && wanted != b) {
      result = false;
      if (!debug) break;
    }
  }
  if (debug) EndReportLine();
  return result;
}

bool SearchPattern(int32_t start, int32_t range, PatternView pattern, int32_t& address) {
  const int64_t fileSize = target.fileSize;
  if (start > fileSize) {
    ErrorCode = kErrSearchStart;
    return false;
  }
  int64_t length = range;
  if (static_cast<int64_t>(start) + length > fileSize) length = fileSize - start;
  const int64_t last = static_cast<int64_t>(start) + length;
  const bool debug = runOptions.debugMatches;
  if (pattern.empty()) {
    address = ClampAddress(last + 1);
    return false;
  }
  // Patterns longer than the scan's overlap, and starts before the file,
  // take the reader's way byte by byte.
  if (!debug && start >= 0 && pattern.size() <= 256) {
    const int64_t found = ScanForPattern(start, last, pattern);
    address = ClampAddress(found >= 0 ? found : last + 1);
    return found >= 0;
  }
  SeekCopy(start);
  if (debug) {
    EndReportLine();
    WriteText("    ????");
    WriteDebugPattern(pattern);
    EndReportLine();
  }
  const uint8_t first = pattern[0];
  const size_t size = pattern.size();
  int64_t pos = start;
  for (;;) {
    ++pos;
    if (pos > last) {
      address = ClampAddress(pos);
      return false;
    }
    uint8_t b = NextCopyByte();  // the byte at pos - 1
    if (b != first) continue;
    if (debug) WriteText(Hex8(static_cast<uint32_t>(pos)) + PadLeft(Hex2(b), 3));
    bool matched = true;
    for (size_t j = 1; j < size; ++j) {
      b = NextCopyByte();
      if (debug) WriteDebugByte(b);
      if (pattern[j] != 0xFF && pattern[j] != b) {
        matched = false;
        break;
      }
    }
    if (matched) {
      // The debug line stays open for the caller.
      address = ClampAddress(pos - 1);
      return true;
    }
    if (debug) EndReportLine();
    // The next candidate is the byte after this one.
    SeekCopy(ClampAddress(pos));
  }
}

int32_t CountPattern(int32_t start, int32_t range, PatternView pattern) {
  matchList.fill(0);
  const int64_t end = static_cast<int64_t>(start) + range;
  int32_t count = 0;
  int32_t from = start;
  int32_t address = 0;
  while (SearchPattern(from, ClampAddress(end - from), pattern, address)) {
    if (count < kMatchListSize) matchList[static_cast<size_t>(count)] = address;
    if (count < std::numeric_limits<int32_t>::max()) ++count;
    if (address == std::numeric_limits<int32_t>::max()) break;
    from = address + 1;
  }
  return count;
}

}  // namespace veltron
