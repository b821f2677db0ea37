// The wildcard signature search over the current target: a pattern byte FFh
// matches any file byte (except the first byte given to SearchPattern, which
// must match exactly).
#pragma once

#include <array>
#include <cstdint>

#include "repair/findings.h"
#include "repair/signatures.h"

namespace veltron {

// The addresses CountPattern recorded, ascending; matchList[0] is the first.
inline constexpr int kMatchListSize = 20;
extern std::array<int32_t, kMatchListSize> matchList;

// Whether the pattern matches the file bytes from the address on; reads
// through the target reader and keeps a pending ErrorCode (bytes beyond the
// end read as 0 and leave 100 pending).
bool MatchAt(int32_t address, PatternView pattern);

// The same comparison without a trace and without touching ErrorCode or
// the reader's position: bytes beyond the end of the file never match.
bool BytesMatch(int64_t address, PatternView pattern);

// The first occurrence whose first byte lies in the range from start on,
// through the copy reader. Found: address is its first byte. Not found:
// address is start + range + 1 (range cut at the end of the file), or left
// untouched with ErrorCode 21 when start lies beyond the end of the file.
bool SearchPattern(int32_t start, int32_t range, PatternView pattern, int32_t& address);

// The number of occurrences in the range; the first kMatchListSize of them
// are recorded in matchList, later ones are counted only.
int32_t CountPattern(int32_t start, int32_t range, PatternView pattern);

// With tracing on (/DEB), every comparison and search records its steps:
// while a scope is held into its trace, otherwise written at once.
class MatchTraceScope {
 public:
  explicit MatchTraceScope(MatchTrace& into);
  ~MatchTraceScope();
  MatchTraceScope(const MatchTraceScope&) = delete;
  MatchTraceScope& operator=(const MatchTraceScope&) = delete;

 private:
  MatchTrace* previous_;
};

// The trace's lines as the report shows them.
void WriteMatchTrace(const MatchTrace& trace);

}  // namespace veltron
