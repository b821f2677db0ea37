#include "repair/search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "repair/settings.h"
#include "support/console.h"
#include "support/format.h"
#include "support/paging.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

std::array<int32_t, kMatchListSize> matchList{};

namespace {

MatchTrace* traceSink = nullptr;

void WriteDebugByte(uint8_t value) { WriteText(PadLeft(Hex2(value), 3)); }

void WriteDebugBytes(const std::vector<uint8_t>& bytes) {
  for (const uint8_t b : bytes) WriteDebugByte(b);
}

// Where a traced step goes: into the sink an analysis holds, otherwise
// straight to the screen once it is complete.
void Finish(TraceStep& step) {
  if (traceSink != nullptr) {
    traceSink->push_back(std::move(step));
  } else {
    WriteMatchTrace(MatchTrace{std::move(step)});
  }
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
  const bool debug = repairSettings.traceMatches;
  PositionTarget(static_cast<uint32_t>(address));
  bool result = true;
  TraceStep step;
  if (debug) step.pattern.assign(pattern.begin(), pattern.end());
  for (const uint8_t wanted : pattern) {
    const uint8_t b = ReadTargetByte();
    if (debug) step.bytes.push_back(b);
    if (wanted != 0xFF && wanted != b) {
      result = false;
      if (!debug) break;
    }
  }
  if (debug) Finish(step);
  return result;
}

bool BytesMatch(int64_t address, PatternView pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    uint8_t b = 0;
    if (!TargetView().ReadByte(address + static_cast<int64_t>(i), b)) return false;
    if (pattern[i] != kAnyByte && pattern[i] != b) return false;
  }
  return true;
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
  const bool debug = repairSettings.traceMatches;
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
  TraceStep step;
  step.search = true;
  if (debug) step.pattern.assign(pattern.begin(), pattern.end());
  const uint8_t first = pattern[0];
  const size_t size = pattern.size();
  int64_t pos = start;
  for (;;) {
    ++pos;
    if (pos > last) {
      address = ClampAddress(pos);
      if (debug) Finish(step);
      return false;
    }
    uint8_t b = NextCopyByte();  // the byte at pos - 1
    if (b != first) continue;
    TraceCandidate* candidate = nullptr;
    if (debug) {
      step.candidates.push_back(TraceCandidate{static_cast<uint32_t>(pos), {b}});
      candidate = &step.candidates.back();
    }
    bool matched = true;
    for (size_t j = 1; j < size; ++j) {
      b = NextCopyByte();
      if (candidate != nullptr) candidate->bytes.push_back(b);
      if (pattern[j] != 0xFF && pattern[j] != b) {
        matched = false;
        break;
      }
    }
    if (matched) {
      address = ClampAddress(pos - 1);
      if (debug) {
        step.found = true;
        Finish(step);
      }
      return true;
    }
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

MatchTraceScope::MatchTraceScope(MatchTrace& into) : previous_(traceSink) { traceSink = &into; }
MatchTraceScope::~MatchTraceScope() { traceSink = previous_; }

void WriteMatchTrace(const MatchTrace& trace) {
  for (const TraceStep& step : trace) {
    EndReportLine();
    if (!step.search) {
      WriteDebugBytes(step.pattern);
      EndReportLine();
      WriteDebugBytes(step.bytes);
      EndReportLine();
      continue;
    }
    WriteText("    ????");
    WriteDebugBytes(step.pattern);
    EndReportLine();
    for (size_t i = 0; i < step.candidates.size(); ++i) {
      const TraceCandidate& c = step.candidates[i];
      WriteText(Hex8(c.position));
      WriteDebugBytes(c.bytes);
      // The line of the match stays open for the text that follows.
      if (!(step.found && i + 1 == step.candidates.size())) EndReportLine();
    }
  }
}

}  // namespace veltron
