// What the NE header view lists of the relocations: the entries, the
// records, where an internal record's target lies, and the relocation
// listing with its keys.
#pragma once

#include "exe/exthdr.h"
#include "exe/nereloc.h"
#include "support/text_sink.h"

namespace veltron {

void WriteEntry(const NeEntry& entry, TextSink& out);
// One listing line of a record (resolved as the line is written).
void ShowRelocRecord(Examination& examination, const NeRelocRecord& record, TextSink& out);
// The same of a record resolved before, with the error pending now.
void WriteRelocRecord(const NeRelocRecord& record, const RelocTarget& target, int16_t pendingError, TextSink& out);
// What the verbose resolution shows of an internal record's target: the
// entry or the fixed segment, then (located) where the search starts.
void WriteRelocTargetDetails(const ProgramTables& tables, const RelocTarget& target, bool located, TextSink& out);
void WriteRelocTargetDetails(const ProgramTables& tables, const RelocTarget& target, TextSink& out);
// The relocation listing of the header view, with its key prompt.
ViewEnd ShowRelocationListing(Examination& examination, TextSink& out);

}  // namespace veltron
