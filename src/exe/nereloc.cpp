#include "exe/nereloc.h"

#include <vector>

#include "driver/target.h"
#include "exe/exthdr.h"
#include "exe/ne.h"
#include "exe/pe.h"
#include "monitor/address.h"
#include "support/console.h"
#include "support/format.h"

namespace veltron {

namespace {

constexpr uint8_t kMovableBundle = 0xFF;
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

struct RelocList {
  std::vector<NeRelocRecord> records;  // [0] is record 1
  bool held = false;
};
RelocList relocList;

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
  if (length / 3 > kMaxNeEntries) {
    ErrorCode = kErrEntryTable;
    return;
  }
  SeekTarget(NewHeaderOffset + NeHeader.entryTableOffset);
  if (ErrorCode != 0) return;
  list.entries.assign(kMaxNeEntries + 1, NeEntry{});
  uint32_t consumed = 0;
  uint32_t ordinal = 0;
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
        e.segment = type;
        e.flags = ReadTargetByte();
        e.offset = ReadTargetWord();
        consumed += 3;
        StoreEntry(++ordinal, e);
      }
    }
  }
  list.count = static_cast<uint16_t>(ordinal > kMaxNeEntries ? kMaxNeEntries : ordinal);
  list.loaded = true;
}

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

void ReleaseEntryTable() {
  entryList.entries.clear();
  entryList.entries.shrink_to_fit();
  entryList.count = 0;
  entryList.loaded = false;
}

// --- names ---

std::string ModuleName(uint32_t module) {
  if (module == 0 || module > NeHeader.moduleRefCount) return kUnreadableName;
  SeekTarget(NewHeaderOffset + NeHeader.moduleRefOffset + 2 * (module - 1));
  if (ErrorCode != 0) return kUnreadableName;
  const uint16_t nameOffset = ReadTargetWord();
  if (ErrorCode != 0) return kUnreadableName;
  SeekTarget(NewHeaderOffset + NeHeader.importedNamesOffset + nameOffset);
  std::string name = ReadTargetCountedText();
  return ErrorCode != 0 ? kUnreadableName : name;
}

std::string ImportedName(uint32_t offset) {
  SeekTarget(NewHeaderOffset + NeHeader.importedNamesOffset + offset);
  if (ErrorCode != 0) return kUnreadableName;
  std::string name = ReadTargetCountedText();
  return ErrorCode != 0 ? kUnreadableName : name;
}

// --- relocation records ---

NeRelocRecord ReadRelocRecord() {
  NeRelocRecord r{};
  r.addrType = ReadTargetByte();
  r.relocType = ReadTargetByte();
  r.offset = ReadTargetWord();
  r.index = ReadTargetWord();
  r.target = ReadTargetWord();
  return r;
}

uint32_t LoadSegmentRelocs(uint32_t n) {
  NeSegment s{};
  if (!GetNeSegment(n, s)) return 0;
  if ((s.flags & kSegmentHasRelocs) == 0) return 0;
  SeekTarget(RelocationStart(s));
  const uint16_t count = ReadTargetWord();
  if (relocList.held) return count;
  // The list holds kMaxSegmentRelocs records; the count says the rest.
  const uint32_t kept = count > kMaxSegmentRelocs ? kMaxSegmentRelocs : count;
  relocList.records.clear();
  relocList.records.reserve(kept);
  for (uint32_t j = 0; j < kept; ++j) relocList.records.push_back(ReadRelocRecord());
  relocList.held = true;
  return count;
}

void FreeSegmentRelocs() {
  relocList.records.clear();
  relocList.records.shrink_to_fit();
  relocList.held = false;
}

uint32_t HeldRelocCount() { return relocList.held ? static_cast<uint32_t>(relocList.records.size()) : 0; }

const NeRelocRecord& HeldReloc(uint32_t j) { return relocList.records[j - 1]; }

RelocTarget ResolveRelocTarget(const NeRelocRecord& r, bool verbose) {
  RelocTarget t;
  t.addrType = r.addrType;
  t.relocType = r.relocType;
  switch (r.relocType) {
    case kRelocImportOrdinal:
      t.index = r.index;
      t.offset = r.target;
      t.text = ModuleName(t.index);
      return t;
    case kRelocImportName:
      t.index = r.index;
      t.offset = r.target;
      t.text = ModuleName(t.index) + "." + ImportedName(r.target);
      if (t.text.size() > kMaxTargetText) t.text.resize(kMaxTargetText);
      return t;
    case kRelocInternal:
      break;
    default:
      ErrorCode = kErrSegmentNumber;
      return t;
  }
  if (r.index == kMovableSegmentIndex) {
    const NeEntry e = GetEntry(r.target);
    if (verbose) ShowEntry(e);
    // An ordinal without entry reaches no segment: its segment number 0
    // fails below.
    t.index = e.bundleType == 0 ? 0 : e.segment;
    t.offset = e.offset;
  } else {
    t.index = r.index;
    t.offset = r.target;
    if (verbose) {
      WriteText("Fixseg Reloc-Entry, Seg:#" + FormatLogicalAddress(t.index, t.offset));
      EndLine();
      ShowNeSegment(t.index);
    }
  }
  NeSegment s{};
  if (!GetNeSegment(t.index, s)) {
    t.text = "#" + DecimalText(t.index);
    return t;  // ErrorCode 24: no such segment
  }
  t.segStart = SegmentStart(s);
  t.segSize = s.length;
  t.fileAddr = t.segStart + t.offset;
  t.text = "#" + DecimalText(t.index);
  if (verbose) {
    WriteText("Search starts at segmentnr:Offset " + DecimalText(t.index) + ":" + Hex4(t.offset) + "=>" +
              Hex8(t.segStart) + "+" + Hex4(t.offset) + "=" + Hex8(t.fileAddr) + " size:" + Hex8(t.segSize));
    EndLine();
  }
  return t;
}

int32_t FindNeRelocation(uint8_t relocType, uint16_t index, uint16_t offset) {
  const int16_t before = ErrorCode;
  for (uint32_t n = 1; n <= ExtendedLayout.sectionCount; ++n) {
    NeSegment s{};
    if (!GetNeSegment(n, s) || (s.flags & kSegmentData) != 0) continue;
    FreeSegmentRelocs();
    const uint32_t count = LoadSegmentRelocs(n);
    // A list that is cut short or runs past the end of the file cannot be searched whole.
    if (ErrorCode != 0 || count > kMaxSegmentRelocs) {
      FreeSegmentRelocs();
      return -1;
    }
    for (uint32_t j = 1; j <= HeldRelocCount(); ++j) {
      // The resolved type is the record's own: other types cannot match.
      if (HeldReloc(j).relocType != relocType) continue;
      const RelocTarget t = ResolveRelocTarget(HeldReloc(j), false);
      if (ErrorCode != 0) {
        ErrorCode = 0;  // passed over
        continue;
      }
      if (t.relocType == relocType && t.index == index && t.offset == offset) {
        FreeSegmentRelocs();
        return static_cast<int32_t>(n + j);
      }
    }
    FreeSegmentRelocs();
  }
  ErrorCode = before;
  return 0;
}

bool FindSegmentReloc(uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position) {
  position = 0;
  if (s > ExtendedLayout.sectionCount) {
    ErrorCode = kErrRelocLookup;
    return false;
  }
  if (s == 0 || !NeSegTable.loaded) return false;
  const NeSegment& seg = NeSegTable.segments[s];
  if ((seg.flags & kSegmentHasRelocs) == 0) return false;
  const uint32_t start = RelocationStart(seg);
  SeekTarget(start);
  const uint16_t n = ReadTargetWord();
  if (ErrorCode != 0 || n == 0) return false;
  for (uint32_t i = 1; i <= n; ++i) {
    record = ReadRelocRecord();
    if (ErrorCode != 0) return false;  // the records end with the file
    if (o < 0x10000 && o == record.offset) {
      position = start + 2 + kRecordSize * (i - 1);
      return true;
    }
  }
  return false;
}

// --- listings ---

void ShowRelocRecord(const NeRelocRecord& r) {
  const int16_t before = ErrorCode;
  const RelocTarget t = ResolveRelocTarget(r, false);
  // A record that reaches nothing shows "?" and its target word.
  const bool resolved = ErrorCode == 0;
  ErrorCode = before;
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
    if (count > kMaxSegmentRelocs) FatalError(4, "zu viele Relokationen");
    FreeSegmentRelocs();
    LoadSegmentRelocs(n);
    const uint32_t held = HeldRelocCount();
    if (all) {
      for (uint32_t j = 1; j <= held; ++j) {
        ShowRelocRecord(HeldReloc(j));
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
        if (r.addrType != kAddrOffset16 || r.target != 0) {
          WriteText("unknown  FPU Relocation");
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
