#include "exe/nereloc.h"

#include <vector>

#include "exe/ne.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr uint8_t kMovableBundle = 0xFF;
constexpr uint16_t kMovableSegmentIndex = 0x00FF;
constexpr size_t kMaxTargetText = 255;
constexpr const char* kUnreadableName = "###";
constexpr uint32_t kRecordSize = 8;

void StoreEntry(NeTables& ne, uint32_t ordinal, const NeEntry& entry) {
  // Ordinals beyond the list's size have no place; they read as no entry.
  if (ordinal == 0 || ordinal > kMaxNeEntries) return;
  // The list grows with the ordinals stored; those in between read as no entry.
  if (ne.entries.size() <= ordinal) ne.entries.resize(ordinal + 1, NeEntry{});
  ne.entries[ordinal] = entry;
  ne.entries[ordinal].ordinal = static_cast<uint16_t>(ordinal);
}

}  // namespace

// --- the entry table ---

void LoadEntryTable(Examination& e) {
  NeTables& ne = e.tables.ne;
  Reader& r = e.reader;
  if (ne.entriesLoaded) return;
  const uint16_t length = ne.header.entryTableLength;
  if (length / 3 > kMaxNeEntries) {
    r.error = kErrEntryTable;
    return;
  }
  if (!r.Move(e.program->newHeaderOffset + ne.header.entryTableOffset)) return;
  ne.entries.assign(1, NeEntry{});
  uint32_t consumed = 0;
  uint32_t ordinal = 0;
  while (consumed < length) {
    const uint8_t count = r.Byte();
    const uint8_t type = r.Byte();
    consumed += 2;
    if (type == 0) {
      ordinal += count;
    } else if (type == kMovableBundle) {
      for (uint8_t i = 0; i < count; ++i) {
        NeEntry entry{};
        entry.bundleType = kMovableBundle;
        entry.flags = r.Byte();
        r.Word();  // INT 3Fh
        entry.segment = r.Byte();
        entry.offset = r.Word();
        consumed += 6;
        StoreEntry(ne, ++ordinal, entry);
      }
    } else {
      for (uint8_t i = 0; i < count; ++i) {
        NeEntry entry{};
        entry.bundleType = type;
        entry.segment = type;
        entry.flags = r.Byte();
        entry.offset = r.Word();
        consumed += 3;
        StoreEntry(ne, ++ordinal, entry);
      }
    }
  }
  ne.entryCount = static_cast<uint16_t>(ordinal > kMaxNeEntries ? kMaxNeEntries : ordinal);
  ne.entriesLoaded = true;
}

NeEntry GetEntry(const NeTables& ne, uint32_t ordinal) {
  if (!ne.entriesLoaded || ordinal == 0 || ordinal > ne.entryCount)
    return NeEntry{static_cast<uint16_t>(ordinal), 0, 0, 0, 0};
  // An ordinal the table skipped holds no entry.
  return ordinal < ne.entries.size() ? ne.entries[ordinal] : NeEntry{};
}

uint16_t EntryCount(const NeTables& ne) { return ne.entriesLoaded ? ne.entryCount : 0; }

void ReleaseEntryTable(ProgramTables& t) {
  t.ne.entries.clear();
  t.ne.entries.shrink_to_fit();
  t.ne.entryCount = 0;
  t.ne.entriesLoaded = false;
}

// --- names ---

namespace {

// The names straight from the file, with the error their reading leaves.
std::string ReadImportedName(Examination& e, uint32_t offset, int16_t& error) {
  std::string name;
  const bool there =
      e.reader.PeekCountedText(e.program->newHeaderOffset + e.tables.ne.header.importedNamesOffset + offset, name);
  error = there ? 0 : e.reader.ReadError();
  return there ? name : kUnreadableName;
}

std::string ReadModuleName(Examination& e, uint32_t module, int16_t& error) {
  const NeHeaderRecord& h = e.tables.ne.header;
  error = kPendingErrorKept;
  if (module == 0 || module > h.moduleRefCount) return kUnreadableName;
  uint8_t word[2];
  if (!e.reader.PeekAll(e.program->newHeaderOffset + h.moduleRefOffset + 2 * (module - 1), word, sizeof word)) {
    error = e.reader.ReadError();
    return kUnreadableName;
  }
  return ReadImportedName(e, LittleWord(word, 0), error);
}

void LeaveError(Examination& e, int16_t error) {
  if (error != kPendingErrorKept) e.reader.error = error;
}

NeRelocRecord DecodeRelocRecord(const uint8_t* b) {
  return NeRelocRecord{b[0], b[1], LittleWord(b, 2), LittleWord(b, 4), LittleWord(b, 6)};
}

}  // namespace

std::string ModuleName(Examination& e, uint32_t module) {
  int16_t error = 0;
  std::string name = ReadModuleName(e, module, error);
  LeaveError(e, error);
  return name;
}

std::string ImportedName(Examination& e, uint32_t offset) {
  int16_t error = 0;
  std::string name = ReadImportedName(e, offset, error);
  LeaveError(e, error);
  return name;
}

// --- relocation records ---

SegmentRelocs ReadSegmentRelocs(Examination& e, uint32_t n) {
  int16_t error = 0;
  SegmentRelocs relocs = ReadSegmentRelocs(e, n, error);
  LeaveError(e, error);
  return relocs;
}

SegmentRelocs ReadSegmentRelocs(Examination& e, uint32_t n, int16_t& error) {
  SegmentRelocs relocs;
  error = kPendingErrorKept;
  NeSegment s{};
  if (!LookupNeSegment(e.tables, n, s)) {
    error = kErrSegmentNumber;
    return relocs;
  }
  if ((s.flags & kSegmentHasRelocs) == 0) return relocs;
  const uint32_t start = RelocationStart(e.tables, s);
  uint8_t word[2];
  bool there = e.reader.PeekAll(start, word, sizeof word);
  relocs.declared = LittleWord(word, 0);
  // The list holds kMaxSegmentRelocs records; the count says the rest.
  // (Behind a count cut off by the end of the file they all read as 0.)
  const uint32_t kept = relocs.declared > kMaxSegmentRelocs ? kMaxSegmentRelocs : relocs.declared;
  std::vector<uint8_t> bytes(kRecordSize * kept);
  there = e.reader.PeekAll(start + 2, bytes.data(), bytes.size()) && there;
  relocs.records.reserve(kept);
  for (uint32_t j = 0; j < kept; ++j) relocs.records.push_back(DecodeRelocRecord(&bytes[kRecordSize * j]));
  error = there ? 0 : e.reader.ReadError();
  return relocs;
}

RelocTarget ResolveRelocTarget(Examination& e, const NeRelocRecord& r) {
  RelocTarget t = ResolveRelocRecord(e, r);
  LeaveError(e, t.error);
  return t;
}

RelocTarget ResolveRelocRecord(Examination& e, const NeRelocRecord& r) {
  RelocTarget t;
  t.addrType = r.addrType;
  t.relocType = r.relocType;
  switch (r.relocType) {
    case kRelocImportOrdinal:
      t.index = r.index;
      t.offset = r.target;
      t.text = ReadModuleName(e, t.index, t.error);
      return t;
    case kRelocImportName: {
      t.index = r.index;
      t.offset = r.target;
      // The procedure's name is read last: its error is the one left.
      int16_t moduleError = 0;
      t.text = ReadModuleName(e, t.index, moduleError);
      t.text += "." + ReadImportedName(e, r.target, t.error);
      if (t.text.size() > kMaxTargetText) t.text.resize(kMaxTargetText);
      return t;
    }
    case kRelocInternal:
      break;
    default:
      t.error = kErrSegmentNumber;
      return t;
  }
  if (r.index == kMovableSegmentIndex) {
    const NeEntry entry = GetEntry(e.tables.ne, r.target);
    t.viaEntry = true;
    t.entry = entry;
    // An ordinal without entry reaches no segment: its segment number 0
    // fails below.
    t.index = entry.bundleType == 0 ? 0 : entry.segment;
    t.offset = entry.offset;
  } else {
    t.index = r.index;
    t.offset = r.target;
  }
  NeSegment s{};
  t.text = "#" + DecimalText(t.index);
  if (!LookupNeSegment(e.tables, t.index, s)) {
    t.error = kErrSegmentNumber;  // no such segment
    return t;
  }
  t.segmentFound = true;
  t.segStart = SegmentStart(e.tables, s);
  t.segSize = s.length;
  t.fileAddr = t.segStart + t.offset;
  return t;
}

int32_t FindNeRelocation(Examination& e, uint8_t relocType, uint16_t index, uint16_t offset) {
  // The error state the search goes through: the pending one until a list
  // is read. The search ends with it where a list fails or a record
  // matches; without a match the pending error stays.
  int16_t state = e.reader.error;
  for (uint32_t n = 1; n <= e.tables.layout.sectionCount; ++n) {
    NeSegment s{};
    if (!LookupNeSegment(e.tables, n, s) || (s.flags & kSegmentData) != 0) continue;
    int16_t error = 0;
    const SegmentRelocs relocs = ReadSegmentRelocs(e, n, error);
    if (error != kPendingErrorKept) state = error;
    // A list that is cut short or runs past the end of the file cannot be searched whole.
    if (state != 0 || relocs.declared > kMaxSegmentRelocs) {
      e.reader.error = state;
      return -1;
    }
    for (uint32_t j = 1; j <= relocs.Held(); ++j) {
      // The resolved type is the record's own: other types cannot match.
      if (relocs[j].relocType != relocType) continue;
      const RelocTarget t = ResolveRelocRecord(e, relocs[j]);
      if (t.error > 0) continue;  // passed over
      if (t.relocType == relocType && t.index == index && t.offset == offset) {
        e.reader.error = state;
        return static_cast<int32_t>(n + j);
      }
    }
  }
  return 0;
}

bool FindSegmentReloc(Examination& e, uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position) {
  int16_t error = 0;
  const bool found = LookupSegmentReloc(e, s, o, record, position, error);
  LeaveError(e, error);
  return found;
}

bool LookupSegmentReloc(Examination& e, uint32_t s, uint32_t o, NeRelocRecord& record, uint32_t& position,
                        int16_t& error) {
  position = 0;
  error = kPendingErrorKept;
  const ProgramTables& t = e.tables;
  if (s > t.layout.sectionCount) {
    error = kErrRelocLookup;
    return false;
  }
  NeSegment seg{};
  if (s == 0 || !LookupNeSegment(t, s, seg)) return false;
  if ((seg.flags & kSegmentHasRelocs) == 0) return false;
  const uint32_t start = RelocationStart(t, seg);
  uint8_t count[2];
  if (!e.reader.PeekAll(start, count, sizeof count)) {
    error = e.reader.ReadError();
    return false;
  }
  error = 0;
  const uint16_t n = LittleWord(count, 0);
  for (uint32_t i = 1; i <= n; ++i) {
    const uint32_t at = start + 2 + kRecordSize * (i - 1);
    uint8_t bytes[kRecordSize];
    const bool there = e.reader.PeekAll(at, bytes, sizeof bytes);
    record = DecodeRelocRecord(bytes);
    if (!there) {
      error = e.reader.ReadError();  // the records end with the file
      return false;
    }
    if (o < 0x10000 && o == record.offset) {
      position = at;
      return true;
    }
  }
  return false;
}

}  // namespace veltron
