/*
 * Decodes the entry table and relocation records of the current NE program and works out what a
 * record reaches: an import's name, or a segment and offset. The header and segment table have to
 * be loaded first, and LoadEntryTable has to run before records with movable targets can resolve.
 * Two lists are shared state: the entry list, kept until it is released, and one relocation list,
 * which holds a single segment and must be freed before the next is loaded. Inner functions return
 * their error as a value and thin wrappers pass it to ErrorCode, so a search can try many records
 * without disturbing it.
 */
#include "exe/nereloc.h"

#include <vector>

#include "exe/address.h"
#include "exe/exthdr.h"
#include "exe/ne.h"
#include "exe/pe.h"
#include "support/console.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr uint8_t kMovableBundle = 0xFF;
// A record index with this value says that the target word is an entry ordinal, not an offset.
constexpr uint16_t kMovableSegmentIndex = 0x00FF;
constexpr size_t kMaxTargetText = 255;
constexpr const char* kUnreadableName = "###";
constexpr uint32_t kRecordSize = 8;
constexpr int kRecordsPerPause = 16;

constexpr uint8_t kNop = 0x90;
constexpr uint8_t kFwait = 0x9B;
constexpr int kFpuSiteBytes = 8;

// Ordinals 1..kMaxNeEntries; [0] unused.
struct EntryList {
  std::vector<NeEntry> entries;
  uint16_t count = 0;
  bool loaded = false;
};
EntryList entryList;

// The list does not know which segment it belongs to. While held is set, a load for another
// segment keeps these records.
struct RelocList {
  std::vector<NeRelocRecord> records;  // [0] is record 1
  bool held = false;
};
RelocList relocList;

// Expects entries to have its full size already; only the ordinal is checked here.
void StoreEntry(uint32_t ordinal, const NeEntry& entry) {
  // Ordinals beyond the list's size have no place; they read as no entry.
  if (ordinal == 0 || ordinal > kMaxNeEntries) return;
  entryList.entries[ordinal] = entry;
  entryList.entries[ordinal].ordinal = static_cast<uint16_t>(ordinal);
}

}  // namespace

// --- the entry table ---

void LoadEntryTable() {
  EntryList& list = entryList;
  if (list.loaded) return;
  const uint16_t length = NeHeader.entryTableLength;
  // An entry takes at least 3 bytes, so 27003 bytes or more (27003 / 3 = 9001) would exceed the
  // list and are refused.
  if (length / 3 > kMaxNeEntries) {
    ErrorCode = kErrEntryTable;
    return;
  }
  // Leaving early keeps loaded false: GetEntry then reports no entry, and a later call tries
  // again.
  if (!MoveTarget(NewHeaderOffset + NeHeader.entryTableOffset)) return;
  // Ordinals skipped below keep this zeroed record, whose bundleType 0 means no entry.
  list.entries.assign(kMaxNeEntries + 1, NeEntry{});
  uint32_t consumed = 0;
  uint32_t ordinal = 0;
  // The table is a run of bundles, each a count, a type and that many entries; only the length
  // ends it. The bytes 03 00 01 02 01 10 00 leave ordinals 1 to 3 empty and give ordinal 4 flags
  // 1, segment 2, offset 0010h, with 7 bytes consumed.
  while (consumed < length) {
    const uint8_t count = ReadTargetByte();
    const uint8_t type = ReadTargetByte();
    consumed += 2;
    if (type == 0) {
      ordinal += count;
    } else if (type == kMovableBundle) {
      for (uint8_t i = 0; i < count; ++i) {
        NeEntry e{};
        e.bundleType = kMovableBundle;
        e.flags = ReadTargetByte();
        // Not stored, but it has to be read: it is part of the 6 bytes, and the segment number
        // follows it.
        ReadTargetWord();  // INT 3Fh
        e.segment = ReadTargetByte();
        e.offset = ReadTargetWord();
        consumed += 6;
        StoreEntry(++ordinal, e);
      }
    } else {
      for (uint8_t i = 0; i < count; ++i) {
        NeEntry e{};
        e.bundleType = type;
        // In a fixed bundle the type byte is itself the segment number, so its entries take only 3
        // bytes.
        e.segment = type;
        e.flags = ReadTargetByte();
        e.offset = ReadTargetWord();
        consumed += 3;
        StoreEntry(++ordinal, e);
      }
    }
  }
  // Empty bundles advance the ordinal by up to 255 for 2 bytes, so it can pass the limit even in a
  // table of accepted length. It is capped before the cast so that the 16-bit count cannot wrap.
  list.count = static_cast<uint16_t>(ordinal > kMaxNeEntries ? kMaxNeEntries : ordinal);
  list.loaded = true;
}

// Does not fail: an ordinal outside the list gives a record with bundleType 0, which callers test.
NeEntry GetEntry(uint32_t ordinal) {
  if (!entryList.loaded || ordinal == 0 || ordinal > entryList.count)
    return NeEntry{static_cast<uint16_t>(ordinal), 0, 0, 0, 0};
  return entryList.entries[ordinal];
}

uint16_t EntryCount() { return entryList.loaded ? entryList.count : 0; }

void ShowEntry(const NeEntry& e) {
  WriteText(" entry:" + DecimalPadded(e.ordinal, 3) + " Flag:" + PadLeft(Hex2(e.flags), 3) +
            " segnr:" + PadLeft(Hex2(e.segment), 3) + " Offset in Seg:" + PadLeft(Hex4(e.offset), 6));
  EndLine();
}

// Clearing loaded matters as much as freeing the memory, since LoadEntryTable returns at once
// while it is set.
void ReleaseEntryTable() {
  entryList.entries.clear();
  entryList.entries.shrink_to_fit();
  entryList.count = 0;
  entryList.loaded = false;
}

// --- names ---

namespace {

// The names straight from the view, with the error their reading leaves.
std::string ReadImportedName(uint32_t offset, int16_t& error) {
  std::string name;
  const bool there = TargetView().ReadCountedText(NewHeaderOffset + NeHeader.importedNamesOffset + offset, name);
  error = there ? 0 : TargetReadError();
  return there ? name : kUnreadableName;
}

// Goes through two tables: the module reference table gives a word, and that word is the name's
// offset in the imported names table.
std::string ReadModuleName(uint32_t module, int16_t& error) {
  error = kPendingErrorKept;
  // Modules count from 1, so module 3 has its word 4 bytes into the table. A number out of range
  // reads nothing and leaves the pending error alone.
  if (module == 0 || module > NeHeader.moduleRefCount) return kUnreadableName;
  uint8_t word[2];
  if (!TargetView().ReadAll(NewHeaderOffset + NeHeader.moduleRefOffset + 2 * (module - 1), word, sizeof word)) {
    error = TargetReadError();
    return kUnreadableName;
  }
  return ReadImportedName(LittleWord(word, 0), error);
}

// A successful read passes 0 and so clears a pending error; only kPendingErrorKept leaves
// ErrorCode untouched.
void LeaveError(int16_t error) {
  if (error != kPendingErrorKept) ErrorCode = error;
}

}  // namespace

std::string ModuleName(uint32_t module) {
  int16_t error = 0;
  std::string name = ReadModuleName(module, error);
  LeaveError(error);
  return name;
}

std::string ImportedName(uint32_t offset) {
  int16_t error = 0;
  std::string name = ReadImportedName(offset, error);
  LeaveError(error);
  return name;
}

// --- relocation records ---

namespace {

NeRelocRecord DecodeRelocRecord(const uint8_t* b) {
  return NeRelocRecord{b[0], b[1], LittleWord(b, 2), LittleWord(b, 4), LittleWord(b, 6)};
}

}  // namespace

// Moves the file position on by one record, so repeated calls walk the list.
NeRelocRecord ReadRelocRecord() {
  uint8_t bytes[kRecordSize];
  ReadTargetBytes(bytes, sizeof bytes);
  return DecodeRelocRecord(bytes);
}

uint32_t LoadSegmentRelocs(uint32_t n) {
  int16_t error = 0;
  const uint32_t count = LoadSegmentRelocs(n, error);
  LeaveError(error);
  return count;
}

// Returns the count stored in the file, which can be larger than the number of records held: a
// count of 6000 returns 6000 and holds 5000. Callers that need the whole list compare the result
// with kMaxSegmentRelocs.
uint32_t LoadSegmentRelocs(uint32_t n, int16_t& error) {
  error = kPendingErrorKept;
  NeSegment s{};
  if (!LookupNeSegment(n, s)) {
    error = kErrSegmentNumber;
    return 0;
  }
  if ((s.flags & kSegmentHasRelocs) == 0) return 0;
  TargetBytes& view = TargetView();
  const uint32_t start = RelocationStart(s);
  uint8_t word[2];
  bool there = view.ReadAll(start, word, sizeof word);
  const uint16_t count = LittleWord(word, 0);
  if (!relocList.held) {
    // The list holds kMaxSegmentRelocs records; the count says the rest.
    // (Behind a count cut off by the end of the file they all read as 0.)
    const uint32_t kept = count > kMaxSegmentRelocs ? kMaxSegmentRelocs : count;
    std::vector<uint8_t> bytes(kRecordSize * kept);
    // The read comes first in the condition so that it runs even when the count could not be read;
    // a failure of either one is reported.
    there = view.ReadAll(start + 2, bytes.data(), bytes.size()) && there;
    relocList.records.clear();
    relocList.records.reserve(kept);
    for (uint32_t j = 0; j < kept; ++j) relocList.records.push_back(DecodeRelocRecord(&bytes[kRecordSize * j]));
    relocList.held = true;
  }
  error = there ? 0 : TargetReadError();
  return count;
}

void FreeSegmentRelocs() {
  relocList.records.clear();
  relocList.records.shrink_to_fit();
  relocList.held = false;
}

uint32_t HeldRelocCount() { return relocList.held ? static_cast<uint32_t>(relocList.records.size()) : 0; }

// j must lie between 1 and HeldRelocCount(); it is not checked. The reference ends with
// FreeSegmentRelocs.
const NeRelocRecord& HeldReloc(uint32_t j) { return relocList.records[j - 1]; }

RelocTarget ResolveRelocTarget(const NeRelocRecord& r, bool verbose) {
  RelocTarget t = ResolveRelocRecord(r, verbose);
  LeaveError(t.error);
  return t;
}

// For imports, index is the module and offset the ordinal or the name's offset. For internal
// records they become the segment and the offset within it. With index FFh and target 4, entry 4
// is looked up; if it lies in segment 2 at 0010h, the result is index 2, offset 0010h and text
// "#2".
RelocTarget ResolveRelocRecord(const NeRelocRecord& r, bool verbose) {
  RelocTarget t;
  t.addrType = r.addrType;
  t.relocType = r.relocType;
  switch (r.relocType) {
    case kRelocImportOrdinal:
      t.index = r.index;
      t.offset = r.target;
      t.text = ReadModuleName(t.index, t.error);
      return t;
    case kRelocImportName: {
      t.index = r.index;
      t.offset = r.target;
      // The procedure's name is read last: its error is the one left.
      int16_t moduleError = 0;
      t.text = ReadModuleName(t.index, moduleError);
      t.text += "." + ReadImportedName(r.target, t.error);
      if (t.text.size() > kMaxTargetText) t.text.resize(kMaxTargetText);
      return t;
    }
    case kRelocInternal:
      break;
    default:
      // Fix-up types name no target, so they end here with an empty text.
      t.error = kErrSegmentNumber;
      return t;
  }
  if (r.index == kMovableSegmentIndex) {
    const NeEntry e = GetEntry(r.target);
    t.viaEntry = true;
    t.entry = e;
    // An ordinal without entry reaches no segment: its segment number 0
    // fails below.
    t.index = e.bundleType == 0 ? 0 : e.segment;
    t.offset = e.offset;
  } else {
    t.index = r.index;
    t.offset = r.target;
  }
  // Shown before the segment lookup, so the origin of the target appears even when its segment
  // does not exist.
  if (verbose) ShowRelocTargetDetails(t, false);
  NeSegment s{};
  if (!LookupNeSegment(t.index, s)) {
    t.text = "#" + DecimalText(t.index);
    t.error = kErrSegmentNumber;  // no such segment
    return t;
  }
  t.segmentFound = true;
  t.segStart = SegmentStart(s);
  t.segSize = s.length;
  t.fileAddr = t.segStart + t.offset;
  t.text = "#" + DecimalText(t.index);
  if (verbose) ShowRelocTargetDetails(t, true);
  return t;
}

void ShowRelocTargetDetails(const RelocTarget& t, bool located) {
  if (t.relocType != kRelocInternal) return;
  if (!located) {
    if (t.viaEntry) {
      ShowEntry(t.entry);
    } else {
      WriteText("Fixseg Reloc-Entry, Seg:#" + FormatLogicalAddress(t.index, t.offset));
      EndLine();
      ShowNeSegment(t.index);
    }
    return;
  }
  if (!t.segmentFound) return;
  WriteText("Search starts at segmentnr:Offset " + DecimalText(t.index) + ":" + Hex4(t.offset) + "=>" +
            Hex8(t.segStart) + "+" + Hex4(t.offset) + "=" + Hex8(t.fileAddr) + " size:" + Hex8(t.segSize));
  EndLine();
}

// Replays both stages for a record that was resolved without verbose.
void ShowRelocTargetDetails(const RelocTarget& t) {
  ShowRelocTargetDetails(t, false);
  ShowRelocTargetDetails(t, true);
}

// Compares resolved values, so an internal search for segment 2, offset 0010h finds a fixed record
// with those numbers as well as a movable one whose entry lies there. A relocation list held by
// the caller is dropped.
int32_t FindNeRelocation(uint8_t relocType, uint16_t index, uint16_t offset) {
  // The error state the search goes through: the pending one until a list
  // is read. The search ends with it where a list fails or a record
  // matches; without a match the pending error stays.
  int16_t state = ErrorCode;
  for (uint32_t n = 1; n <= ExtendedLayout.sectionCount; ++n) {
    NeSegment s{};
    if (!LookupNeSegment(n, s) || (s.flags & kSegmentData) != 0) continue;
    // Without this the load would keep the previous segment's records and search them again.
    FreeSegmentRelocs();
    int16_t error = 0;
    const uint32_t count = LoadSegmentRelocs(n, error);
    if (error != kPendingErrorKept) state = error;
    // A list that is cut short or runs past the end of the file cannot be searched whole.
    if (state != 0 || count > kMaxSegmentRelocs) {
      FreeSegmentRelocs();
      ErrorCode = state;
      return -1;
    }
    for (uint32_t j = 1; j <= HeldRelocCount(); ++j) {
      // The resolved type is the record's own: other types cannot match.
      if (HeldReloc(j).relocType != relocType) continue;
      const RelocTarget t = ResolveRelocRecord(HeldReloc(j), false);
      // Fix-up types always resolve with an error, so a search for kRelocOsFixupAdditive matches
      // nothing.
      if (t.error > 0) continue;  // passed over
      if (t.relocType == relocType && t.index == index && t.offset == offset) {
        FreeSegmentRelocs();
        ErrorCode = state;
        return static_cast<int32_t>(n + j);
      }
    }
    FreeSegmentRelocs();
  }
  return 0;
}

bool FindSegmentReloc(uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position) {
  int16_t error = 0;
  const bool found = LookupSegmentReloc(s, o, record, position, error);
  LeaveError(error);
  return found;
}

// Reads record by record and does not touch the held list, so it can be used while one is loaded
// and is not bound by kMaxSegmentRelocs.
bool LookupSegmentReloc(uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position, int16_t& error) {
  position = 0;
  error = kPendingErrorKept;
  if (s > ExtendedLayout.sectionCount) {
    error = kErrRelocLookup;
    return false;
  }
  if (s == 0 || !NeSegTable.loaded) return false;
  const NeSegment& seg = NeSegTable.segments[s];
  if ((seg.flags & kSegmentHasRelocs) == 0) return false;
  TargetBytes& view = TargetView();
  const uint32_t start = RelocationStart(seg);
  uint8_t count[2];
  if (!view.ReadAll(start, count, sizeof count)) {
    error = TargetReadError();
    return false;
  }
  error = 0;
  const uint16_t n = LittleWord(count, 0);
  for (uint32_t i = 1; i <= n; ++i) {
    // The records follow the 2-byte count: record 3 lies at start + 18.
    const uint32_t at = start + 2 + kRecordSize * (i - 1);
    uint8_t bytes[kRecordSize];
    const bool there = view.ReadAll(at, bytes, sizeof bytes);
    // The caller's record is overwritten on each pass, so it is meaningful only when the result is
    // true.
    record = DecodeRelocRecord(bytes);
    if (!there) {
      error = TargetReadError();  // the records end with the file
      return false;
    }
    if (o < 0x10000 && o == record.offset) {
      position = at;
      return true;
    }
  }
  return false;
}

// --- listings ---

void ShowRelocRecord(const NeRelocRecord& r) {
  const RelocTarget t = ResolveRelocRecord(r, false);
  // A record that reaches nothing shows "?" and its target word, and so does
  // one whose resolution reads nothing while an error is pending.
  const bool resolved = (t.error == kPendingErrorKept ? ErrorCode : t.error) == 0;
  WriteText("adrtyp=" + Hex2(r.addrType) + " Typ=" + Hex2(r.relocType) + " ofs=" + Hex4(r.offset) +
            " index=" + Hex4(r.index) + " target=" + Hex4(r.target) + " ");
  WriteFileText(resolved ? t.text : std::string("?"));
  WriteText(":" + Hex4(resolved ? t.offset : r.target));
  EndLine();
}

void ShowRelocationListing() {
  WriteText("a)ll, n)othing, F)PU-locations, q)uit, esc");
  const uint8_t key = ReadCommandKey();
  EndLine();
  if (key == 27) ExitProgram(0);
  if (key == 'Q') return;
  // A lists the records and the FPU sites, N only the segment lines; other keys, F among them,
  // give the sites alone.
  const bool all = key == 'A';
  const bool sites = key != 'N';
  for (uint32_t n = 1; n <= ExtendedLayout.sectionCount; ++n) {
    NeSegment s{};
    if (!GetNeSegment(n, s)) return;
    uint16_t count = 0;
    if ((s.flags & kSegmentHasRelocs) != 0) {
      SeekTarget(RelocationStart(s));
      count = ReadTargetWord();
    }
    WriteText("Segment " + DecimalPadded(n, 4) + " ofs:" + Hex4(s.sector) + " at:" + Hex8(RelocationStart(s)) +
              " Flags:" + Hex4(s.flags) + " Relocations:" + Hex4(count));
    EndLine();
    // Checked before loading, because the list would hold only the first kMaxSegmentRelocs
    // records.
    if (count > kMaxSegmentRelocs) FatalError(4, "zu viele Relokationen");
    FreeSegmentRelocs();
    LoadSegmentRelocs(n);
    const uint32_t held = HeldRelocCount();
    if (all) {
      for (uint32_t j = 1; j <= held; ++j) {
        ShowRelocRecord(HeldReloc(j));
        // Pauses after records 16, 32 and so on, but not when output is redirected. Esc leaves the
        // whole listing, not just this segment.
        if (j % kRecordsPerPause == 0 && !OutputRedirected()) {
          WriteText(" >>");
          EndLine();
          if (ReadCommandKey() == 27) {
            FreeSegmentRelocs();
            return;
          }
        }
      }
    }
    if (sites) {
      for (uint32_t j = 1; j <= held; ++j) {
        const NeRelocRecord& r = HeldReloc(j);
        if (r.relocType != kRelocOsFixupAdditive) continue;
        SeekTarget(SegmentStart(s) + r.offset);
        uint8_t bytes[kFpuSiteBytes];
        ReadTargetBytes(bytes, sizeof bytes);
        WriteText("seg" + DecimalPadded(n, 3) + " " + Hex4(r.offset) + ":");
        for (const uint8_t b : bytes) WriteText(PadLeft(Hex2(b), 3));
        // Only a 16-bit offset fix-up with target 0 is judged by its bytes; other combinations are
        // labelled and passed over.
        if (r.addrType != kAddrOffset16 || r.target != 0) {
          WriteText("unknown  FPU Relocation");
          // The order of the tests matters little to the bytes but much to the end: 90 9B and a
          // leading 9B are named, and anything else stops the program.
          EndLine();
        } else if (bytes[0] == kNop && bytes[1] == kFwait) {
          WriteText(" Nop  ,Fwait ");
          EndLine();
        } else if (bytes[0] == kFwait) {
          WriteText(" Fwait,");
          EndLine();
        } else {
          EndLine();
          FatalError(5, "wrong FPU Relocation");
        }
      }
    }
    FreeSegmentRelocs();
  }
}

}  // namespace veltron
