// The DOS header view: every field of the DOS header, the spare header
// bytes, the OEM fields and the new-header offset where the relocation table
// leaves room for them, and the reconstructed segment list.
#pragma once

#include "exe/program.h"
#include "support/text_sink.h"

namespace veltron {

// Writes the view of the program on the current line's flow, with a key
// wait before and after the segment list (which it builds); the caller ends
// the last line.
void ShowDosHeader(Examination& examination, TextSink& out);

// One line per segment list entry: number, segment, file address, length and
// DATA or CODE.
void WriteSegmentList(const Examination& examination, TextSink& out);

}  // namespace veltron
