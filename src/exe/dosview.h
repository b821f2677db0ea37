// The DOS header view: every field of the DOS header, the spare header
// bytes, the OEM fields and the new-header offset where the relocation table
// leaves room for them, and the reconstructed segment list.
#pragma once

namespace veltron {

// Prints the view of the open target on the current line's flow, with a key
// wait before and after the segment list; the caller ends the last line.
void ShowDosHeader();

// One line per SegmentList entry: number, segment, file address, length and
// DATA or CODE.
void ShowSegmentList();

}  // namespace veltron
