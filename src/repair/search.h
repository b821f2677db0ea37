// The wildcard signature search over a program: a pattern byte FFh matches
// any file byte (except the first byte given to SearchPattern, which must
// match exactly).
#pragma once

#include <cstdint>

#include "repair/analysis.h"
#include "repair/findings.h"
#include "repair/signatures.h"
#include "support/text_sink.h"

namespace veltron {

// Whether the pattern matches the file bytes from the address on; reads
// through the analysis's reader and keeps its pending error (bytes beyond
// the end read as 0 and leave 100 pending).
bool MatchAt(Analysis& analysis, int32_t address, PatternView pattern);

// The same comparison without a trace and without touching the error or
// the reader's position: bytes beyond the end of the file never match.
bool BytesMatch(Reader& reader, int64_t address, PatternView pattern);

// The first occurrence whose first byte lies in the range from start on,
// through the copy window. Found: address is its first byte. Not found:
// address is start + range + 1 (range cut at the end of the file), or left
// untouched with the error 21 when start lies beyond the end of the file.
bool SearchPattern(Analysis& analysis, int32_t start, int32_t range, PatternView pattern, int32_t& address);

// The number of occurrences in the range; the first kMatchListSize of them
// are recorded in the analysis's match list, later ones are counted only.
int32_t CountPattern(Analysis& analysis, int32_t start, int32_t range, PatternView pattern);

// The trace's lines as the report shows them.
void WriteMatchTrace(const MatchTrace& trace, TextSink& out);

}  // namespace veltron
