#include "repair/search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

void WriteDebugBytes(const std::vector<uint8_t>& bytes, TextSink& out) {
  for (const uint8_t b : bytes) out.Text(PadLeft(Hex2(b), 3));
}

// Where a traced step goes: into the trace of the scope held, otherwise
// among the loose steps.
void Finish(Analysis& analysis, TraceStep& step) {
  MatchTrace& into = analysis.trace != nullptr ? *analysis.trace : analysis.loose;
  into.push_back(std::move(step));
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
int64_t ScanForPattern(Analysis& analysis, int64_t start, int64_t last, PatternView pattern) {
  if (last <= start) return -1;
  Reader& reader = analysis.reader();
  const size_t size = pattern.size();
  const uint8_t first = pattern[0];
  // The last fixed byte is checked before the whole comparison.
  size_t check = size - 1;
  while (check > 0 && pattern[check] == kAnyByte) --check;
  std::vector<uint8_t>& padded = analysis.scanBuffer;
  for (int64_t chunk = start; chunk < last; chunk += static_cast<int64_t>(kScanChunk)) {
    const size_t candidates = static_cast<size_t>(std::min<int64_t>(kScanChunk, last - chunk));
    const size_t wanted = candidates + size - 1;
    size_t held = 0;
    const uint8_t* bytes = reader.Span(chunk, wanted, held);
    if (held < wanted) {
      // Near the end of the file the bytes past it read as 0.
      padded.assign(wanted, 0);
      if (bytes != nullptr) std::memcpy(padded.data(), bytes, held);
      bytes = padded.data();
    }
    const uint8_t* at = bytes;
    const uint8_t* const end = bytes + candidates;
    while ((at = static_cast<const uint8_t*>(std::memchr(at, first, static_cast<size_t>(end - at)))) != nullptr) {
      if (at[check] == pattern[check]) {
        size_t j = 1;
        while (j < size && (pattern[j] == kAnyByte || pattern[j] == at[j])) ++j;
        if (j == size) return chunk + (at - bytes);
      }
      ++at;
    }
  }
  return -1;
}

}  // namespace

bool MatchAt(Analysis& analysis, int32_t address, PatternView pattern) {
  const bool debug = analysis.options.traceMatches;
  Reader& reader = analysis.reader();
  reader.Position(static_cast<uint32_t>(address));
  bool result = true;
  TraceStep step;
  if (debug) step.pattern.assign(pattern.begin(), pattern.end());
  for (const uint8_t wanted : pattern) {
    const uint8_t b = reader.Byte();
    if (debug) step.bytes.push_back(b);
    if (wanted != 0xFF && wanted != b) {
      result = false;
      if (!debug) break;
    }
  }
  if (debug) Finish(analysis, step);
  return result;
}

bool BytesMatch(Reader& reader, int64_t address, PatternView pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    uint8_t b = 0;
    if (!reader.PeekByte(address + static_cast<int64_t>(i), b)) return false;
    if (pattern[i] != kAnyByte && pattern[i] != b) return false;
  }
  return true;
}

bool SearchPattern(Analysis& analysis, int32_t start, int32_t range, PatternView pattern, int32_t& address) {
  Reader& reader = analysis.reader();
  const int64_t fileSize = analysis.target().fileSize;
  if (start > fileSize) {
    reader.error = kErrSearchStart;
    return false;
  }
  int64_t length = range;
  if (static_cast<int64_t>(start) + length > fileSize) length = fileSize - start;
  const int64_t last = static_cast<int64_t>(start) + length;
  const bool debug = analysis.options.traceMatches;
  if (pattern.empty()) {
    address = ClampAddress(last + 1);
    return false;
  }
  // Patterns longer than the scan's overlap, and starts before the file,
  // take the reader's way byte by byte.
  if (!debug && start >= 0 && pattern.size() <= 256) {
    const int64_t found = ScanForPattern(analysis, start, last, pattern);
    address = ClampAddress(found >= 0 ? found : last + 1);
    return found >= 0;
  }
  reader.SeekCopy(start);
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
      if (debug) Finish(analysis, step);
      return false;
    }
    uint8_t b = reader.NextCopyByte();  // the byte at pos - 1
    if (b != first) continue;
    TraceCandidate* candidate = nullptr;
    if (debug) {
      step.candidates.push_back(TraceCandidate{static_cast<uint32_t>(pos), {b}});
      candidate = &step.candidates.back();
    }
    bool matched = true;
    for (size_t j = 1; j < size; ++j) {
      b = reader.NextCopyByte();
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
        Finish(analysis, step);
      }
      return true;
    }
    // The next candidate is the byte after this one.
    reader.SeekCopy(ClampAddress(pos));
  }
}

int32_t CountPattern(Analysis& analysis, int32_t start, int32_t range, PatternView pattern) {
  std::array<int32_t, kMatchListSize>& matchList = analysis.matchList;
  matchList.fill(0);
  const int64_t end = static_cast<int64_t>(start) + range;
  int32_t count = 0;
  int32_t from = start;
  int32_t address = 0;
  while (SearchPattern(analysis, from, ClampAddress(end - from), pattern, address)) {
    if (count < kMatchListSize) matchList[static_cast<size_t>(count)] = address;
    if (count < std::numeric_limits<int32_t>::max()) ++count;
    if (address == std::numeric_limits<int32_t>::max()) break;
    from = address + 1;
  }
  return count;
}

void WriteMatchTrace(const MatchTrace& trace, TextSink& out) {
  for (const TraceStep& step : trace) {
    out.EndReportLine();
    if (!step.search) {
      WriteDebugBytes(step.pattern, out);
      out.EndReportLine();
      WriteDebugBytes(step.bytes, out);
      out.EndReportLine();
      continue;
    }
    out.Text("    ????");
    WriteDebugBytes(step.pattern, out);
    out.EndReportLine();
    for (size_t i = 0; i < step.candidates.size(); ++i) {
      const TraceCandidate& c = step.candidates[i];
      out.Text(Hex8(c.position));
      WriteDebugBytes(c.bytes, out);
      // The line of the match stays open for the text that follows.
      if (!(step.found && i + 1 == step.candidates.size())) out.EndReportLine();
    }
  }
}

}  // namespace veltron
