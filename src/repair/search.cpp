#include "repair/search.h"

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
