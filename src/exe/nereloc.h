// NE relocation records, the entry table, the resolution of a record's
// target, and the relocation searches, on one examination of a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/program.h"

namespace veltron {

// One 8-byte relocation record as stored behind a segment's data.
struct NeRelocRecord {
  uint8_t addrType;
  uint8_t relocType;
  uint16_t offset;  // the patched site within the segment
  uint16_t index;
  uint16_t target;
};

inline constexpr uint8_t kRelocInternal = 0;
inline constexpr uint8_t kRelocImportOrdinal = 1;
inline constexpr uint8_t kRelocImportName = 2;
inline constexpr uint8_t kRelocOsFixupAdditive = 7;
inline constexpr uint8_t kAddrFarPointer = 3;
inline constexpr uint8_t kAddrOffset16 = 5;

// What a relocation record reaches.
struct RelocTarget {
  uint8_t addrType = 0;
  uint8_t relocType = 0;
  uint16_t offset = 0;
  uint16_t index = 0;
  uint32_t fileAddr = 0;
  uint32_t segStart = 0;
  uint16_t segSize = 0;
  std::string text;
  bool viaEntry = false;   // a movable segment's record: reached through the entry
  NeEntry entry{};
  bool segmentFound = false;
  // The error the resolution leaves: kPendingErrorKept where it read nothing
  // that could fail and found the segment.
  int16_t error = kPendingErrorKept;
};

// Loads the entry list into the tables (once; released with the NE
// tables). A pending error stays unless the reading sets one of its own.
void LoadEntryTable(Examination& examination);
NeEntry GetEntry(const NeTables& ne, uint32_t ordinal);
uint16_t EntryCount(const NeTables& ne);
void ReleaseEntryTable(ProgramTables& tables);

// The names of imports ("###" when unreadable); they leave the error of
// their reading pending.
std::string ModuleName(Examination& examination, uint32_t module);
std::string ImportedName(Examination& examination, uint32_t offset);

// The records of one segment as read: at most kMaxSegmentRelocs of them,
// numbered from 1; declared is the count the file gives.
struct SegmentRelocs {
  uint32_t declared = 0;
  std::vector<NeRelocRecord> records;  // [0] is record 1
  const NeRelocRecord& operator[](uint32_t j) const { return records[j - 1]; }
  uint32_t Held() const { return static_cast<uint32_t>(records.size()); }
};

// Reads the records of segment n, with the error it leaves in error
// (kPendingErrorKept for a segment without relocations, 24 for no such
// segment); the pending error and the position stay.
SegmentRelocs ReadSegmentRelocs(Examination& examination, uint32_t n, int16_t& error);
// The same, leaving its error pending.
SegmentRelocs ReadSegmentRelocs(Examination& examination, uint32_t n);

// Resolves a record; the pending error 24 for fix-ups and records that
// reach no segment of the program.
RelocTarget ResolveRelocTarget(Examination& examination, const NeRelocRecord& record);
// The same with the error in the record only: the pending error and the
// position stay as they are.
RelocTarget ResolveRelocRecord(Examination& examination, const NeRelocRecord& record);
// 0: no code segment's record reaches type:index:offset; -1: a list could
// not be read; otherwise segment number + record number of the first match.
int32_t FindNeRelocation(Examination& examination, uint8_t relocType, uint16_t index, uint16_t offset);
// The first record of segment s whose site is offset o, straight from the
// file, with its file position (0 when not found). s above the table: 37.
bool FindSegmentReloc(Examination& examination, uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position);
// The same with the error it leaves in error (kPendingErrorKept where it
// read nothing); the pending error and the position stay as they are.
bool LookupSegmentReloc(Examination& examination, uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position,
                        int16_t& error);

}  // namespace veltron
