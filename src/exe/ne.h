// The NE header of 16-bit protected-mode programs (Windows, OS/2, the DPMI
// extender): loading its records, the segment table, where the entry point
// lies in the file, and the full header view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/exthdr.h"
#include "exe/program.h"
#include "support/text_sink.h"

namespace veltron {

inline constexpr uint16_t kSegmentData = 0x0001;
inline constexpr uint16_t kSegmentMovable = 0x0010;
inline constexpr uint16_t kSegmentHasRelocs = 0x0100;

// Decodes the header from its stored bytes (little-endian).
void DecodeNeHeader(const uint8_t* bytes, NeHeaderRecord& header);

// Reads the header at the new header's offset into the tables, loads the
// segment and entry tables (unless they are loaded), sets the layout, the
// entry point's file address and the target kind and name. Writes nothing;
// errors stay pending in the reader. False when it stopped short (the
// header's position or the stub text could not be read): there is no
// header view then.
bool LoadNeHeader(Examination& examination);
// The names the header view lists: the resident names up to the end mark
// (or the first one cut off), then one import name per module reference;
// each part only when the seek to its table succeeded, and the imports only
// after the resident names were reached.
struct NeNameListing {
  bool residentReached = false;
  std::vector<std::string> residentNames;
  bool importsReached = false;
  std::vector<std::string> importNames;
};
// Reads the listing of the loaded header; it leaves what the reading leaves
// (the pending error and the position).
NeNameListing LoadNeNameListing(Examination& examination);
// The header view of the loaded records: the header fields and a key (Esc
// ends the run, Q goes back), then the name listing (loaded once that key
// asks for it), the segments and the relocation listing, which reads each
// segment's records as it shows them, with its own keys.
ViewEnd ShowNeHeaderView(Examination& examination, TextSink& out);
// The stub's text at 512; false when its reading fails (the error pending),
// otherwise the pending error stays.
bool ReadStubText(Examination& examination);

void LoadNeSegTable(Examination& examination);
// The record of segment n; above the section count (or 0) error 24 and false.
bool GetNeSegment(Examination& examination, uint32_t n, NeSegment& segment);
// The same without the error.
bool LookupNeSegment(const ProgramTables& tables, uint32_t n, NeSegment& segment);
uint32_t SegmentStart(const ProgramTables& tables, const NeSegment& segment);
uint32_t RelocationStart(const ProgramTables& tables, const NeSegment& segment);
// The two-line description of segment n (error 24 and nothing written when
// there is no such segment).
void ShowNeSegment(Examination& examination, uint32_t n, TextSink& out);
// The same of the loaded tables, for a writer: nothing when there is none.
void WriteNeSegment(const ProgramTables& tables, uint32_t n, TextSink& out);

// Releases the segment table and the entry list.
void ReleaseNeTables(ProgramTables& tables);

}  // namespace veltron
