// NE relocation records, the entry table, the resolution of a record's
// target, and the relocation searches.
#pragma once

#include <cstdint>
#include <string>

#include "target/target.h"

namespace veltron {

inline constexpr int kMaxNeEntries = 9000;
inline constexpr int kMaxSegmentRelocs = 5000;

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

// One entry point of the entry table.
struct NeEntry {
  uint16_t ordinal;
  uint8_t bundleType;  // FFh movable, 1..FEh fixed segment, 0 no entry
  uint8_t flags;
  uint8_t segment;
  uint16_t offset;
};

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

// The entry list of the current target (loaded once, released with the NE
// tables). A pending error stays unless the reading sets one of its own.
void LoadEntryTable();
NeEntry GetEntry(uint32_t ordinal);
uint16_t EntryCount();
void ShowEntry(const NeEntry& entry);
void ReleaseEntryTable();

// The names of imports ("###" when unreadable); they leave the error of
// their reading pending.
std::string ModuleName(uint32_t module);
std::string ImportedName(uint32_t offset);

// Reads one record at the current file position.
NeRelocRecord ReadRelocRecord();
// The declared record count of segment n; loads up to kMaxSegmentRelocs
// records into the relocation list unless a list is held.
uint32_t LoadSegmentRelocs(uint32_t n);
// The same with the error it leaves in error (kPendingErrorKept for a
// segment without relocations); ErrorCode and the position stay.
uint32_t LoadSegmentRelocs(uint32_t n, int16_t& error);
void FreeSegmentRelocs();
// The held list: records numbered from 1 to HeldRelocCount().
uint32_t HeldRelocCount();
const NeRelocRecord& HeldReloc(uint32_t j);

// What the verbose resolution shows of an internal record's target: the
// entry or the fixed segment, then (located) where the search starts.
void ShowRelocTargetDetails(const RelocTarget& target, bool located);
void ShowRelocTargetDetails(const RelocTarget& target);
// Resolves a record; ErrorCode 24 for fix-ups and records that reach no
// segment of the program.
RelocTarget ResolveRelocTarget(const NeRelocRecord& record, bool verbose);
// The same with the error in the record only: ErrorCode (unless verbose
// shows a missing segment) and the target's position stay as they are.
RelocTarget ResolveRelocRecord(const NeRelocRecord& record, bool verbose);
// 0: no code segment's record reaches type:index:offset; -1: a list could
// not be read; otherwise segment number + record number of the first match.
int32_t FindNeRelocation(uint8_t relocType, uint16_t index, uint16_t offset);
// The first record of segment s whose site is offset o, straight from the
// file, with its file position (0 when not found). s above the table: 37.
bool FindSegmentReloc(uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position);
// The same with the error it leaves in error (kPendingErrorKept where it
// read nothing); ErrorCode and the target's position stay as they are.
bool LookupSegmentReloc(uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position, int16_t& error);

// One listing line of a record.
void ShowRelocRecord(const NeRelocRecord& record);
// The relocation listing of the header view, with its key prompt.
void ShowRelocationListing();

}  // namespace veltron
