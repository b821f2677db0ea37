#include "exe/ne.h"

#include <string_view>
#include <utility>

#include "exe/nereloc.h"
#include "exe/nereloc_listing.h"
#include "exe/pe.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr uint32_t kStubTextAt = 512;
constexpr size_t kStubTextLength = 10;
constexpr size_t kTargetNameLength = 16;
constexpr const char* kStubMark = "STUB";
constexpr const char* kDpmiNameText = " DPMI ";

struct TargetName {
  uint8_t targetByte;
  uint8_t kind;
  const char* name;
};
// Target byte 1 is an OS/2 program unless its stub names the DPMI extender.
constexpr TargetName kTargetNames[] = {
    {1, kNeTargetOs2, " OS/2"}, {2, kNeTargetWindows, " Win"}, {3, 3, " Eu DOS4"}, {4, 4, " Win386"}, {5, 5, " BOSS"},
};
constexpr const char* kUnknownTargetText = " unknown Target";

// The header view's columns.
constexpr int kRightColumn = 40;

void SetTargetKind(NeTables& ne) {
  const uint8_t byte = ne.header.targetOs;
  ne.targetKind = kNeTargetUnknown;
  ne.targetName = kUnknownTargetText;
  for (const TargetName& entry : kTargetNames) {
    if (entry.targetByte == byte) {
      ne.targetKind = entry.kind;
      ne.targetName = entry.name;
    }
  }
}

void SetLayout(Examination& e) {
  ProgramTables& t = e.tables;
  ExtendedLayoutRecord& layout = t.layout;
  const uint32_t segmentNumber = t.ne.header.entryPoint >> 16;
  layout.entrySectionBase = 0;
  layout.entryOffset = t.ne.header.entryPoint & 0xFFFF;
  layout.entrySectionStart = 0;
  layout.entrySectionEnd = 0;
  t.entryFileAddress = 0;
  // A module without an entry point (segment number 0) keeps the zeros.
  if (segmentNumber == 0) return;
  NeSegment segment{};
  if (!GetNeSegment(e, segmentNumber, segment)) return;
  layout.entrySectionStart = SegmentStart(t, segment);
  layout.entrySectionEnd = layout.entrySectionStart + segment.length;
  t.entryFileAddress = static_cast<int32_t>(layout.entrySectionStart + layout.entryOffset);
}

// --- the header view ---

// The left column may hold the target name, taken from the stub.
void WriteTwoColumns(TextSink& out, const std::string& left, const std::string& right) {
  out.FileText(left);
  if (left.size() < static_cast<size_t>(kRightColumn)) out.Text(std::string(kRightColumn - left.size(), ' '));
  out.Text(right);
  out.EndLine();
}

std::string SegOfs(uint32_t value) {
  return Hex4(static_cast<uint16_t>(value >> 16)) + ":" + Hex4(static_cast<uint16_t>(value));
}

void WriteTableLine(TextSink& out, const char* label, uint16_t offset, uint32_t address, uint16_t length,
                    int64_t entries) {
  out.Text(std::string(label) + Hex4(offset) + "h   " + Hex8(address) + "h   " + Hex4(length) + "h   ");
  if (entries >= 0) out.Text(DecimalText(entries));
  out.EndLine();
}

void WriteHeaderFields(const Examination& e, TextSink& out) {
  const NeHeaderRecord& h = e.tables.ne.header;
  const std::string sign = Hex4(h.signature) + "=" +
                           std::string{static_cast<char>(ShownByte(h.raw[0])), static_cast<char>(ShownByte(h.raw[1]))};
  WriteTwoColumns(out, "Sign                    : " + sign,
                  "Linkerversion           : " + DecimalText(h.linkerVersion) + "." + DecimalText(h.linkerRevision));
  WriteTwoColumns(out, "CRC                     : " + Hex8(h.fileCrc), "SpecFlag                : " + Hex4(h.programFlags));
  WriteTwoColumns(out, "AutoData Segment        : " + Hex4(h.autoDataSegment),
                  "Localheap               : " + Hex4(h.localHeapSize));
  WriteTwoColumns(out, "Stacksize               : " + Hex4(h.stackSize),
                  "Stackptr                : " + SegOfs(h.initialStack));
  const uint16_t sectionSize = h.alignmentShift >= 16 ? 0 : static_cast<uint16_t>(1u << h.alignmentShift);
  WriteTwoColumns(out, "Startaddr               : " + SegOfs(h.entryPoint),
                  "Section Size            : " + DecimalText(sectionSize));
  const std::string targetName = h.targetOs == 1 ? " OS/2" : e.tables.ne.targetName;
  WriteTwoColumns(out, "Target                  : " + Hex2(h.targetOs) + " :" + targetName,
                  "Exetype                 : " + Hex2(h.otherFlags));
  out.Text("Winver                  : " + Hex4(h.windowsVersion));
  out.EndLine();
  out.EndLine();

  // Lengths are differences of 16-bit offsets, kept to 16 bits like the
  // offsets themselves; a table lying before the one in front of it shows
  // the wrapped difference.
  const uint32_t base = e.program->newHeaderOffset;
  auto length = [](uint16_t next, uint16_t start) { return static_cast<uint16_t>(next - start); };
  out.Text("Table                    Offset   Addr        Lenght  Entries");
  out.EndLine();
  WriteTableLine(out, "Segments                : ", h.segmentTableOffset, base + h.segmentTableOffset,
                 static_cast<uint16_t>(8 * h.segmentCount), h.segmentCount);
  WriteTableLine(out, "Resources               : ", h.resourceTableOffset, base + h.resourceTableOffset,
                 length(h.residentNamesOffset, h.resourceTableOffset), h.resourceSegments);
  WriteTableLine(out, "Resident Names          : ", h.residentNamesOffset, base + h.residentNamesOffset,
                 length(h.moduleRefOffset, h.residentNamesOffset), -1);
  WriteTableLine(out, "Moduls                  : ", h.moduleRefOffset, base + h.moduleRefOffset,
                 length(h.importedNamesOffset, h.moduleRefOffset), h.moduleRefCount);
  WriteTableLine(out, "Import Names            : ", h.importedNamesOffset, base + h.importedNamesOffset,
                 length(h.entryTableOffset, h.importedNamesOffset), -1);
  WriteTableLine(out, "Entries                 : ", h.entryTableOffset, base + h.entryTableOffset, h.entryTableLength, -1);
  // The non-resident table is addressed from the start of the file; its
  // offset column shows the distance from the header kept to 16 bits.
  WriteTableLine(out, "Nonresident Names       : ", static_cast<uint16_t>(h.nonResidentOffset - base), h.nonResidentOffset,
                 h.nonResidentSize, -1);
  if (h.fastLoadOffset != 0) {
    out.Text("Fastload                : " + Hex4(h.fastLoadOffset) + "h   " + Hex8(base + h.fastLoadOffset) + "h   " +
             Hex4(h.fastLoadLength));
    out.EndLine();
  }
}

// The resident names, then the import names, as far as they were reached;
// false when the view ends.
bool WriteNameListings(const NeNameListing& names, TextSink& out) {
  out.Text("**** Resident Names ****");
  out.EndLine();
  if (!names.residentReached) return false;
  for (const std::string& name : names.residentNames) {
    out.FileText(name);
    out.EndLine();
  }
  out.EndLine();
  out.Text("**** Import Names **** ");
  out.EndLine();
  if (!names.importsReached) return false;
  uint32_t i = 0;
  for (const std::string& name : names.importNames) {
    out.Text("ModulNr:" + DecimalText(++i) + " Importname:");
    out.FileText(name);
    out.EndLine();
  }
  out.EndLine();
  return true;
}

ViewEnd ShowHeaderDialogue(Examination& e, TextSink& out) {
  WriteHeaderFields(e, out);
  out.EndLine();
  out.Text(" >>> key");
  out.EndLine();
  const uint8_t key = out.Key();
  if (key == 27) return ViewEnd::kEndRun;
  if (key == 'Q') return ViewEnd::kBack;
  if (!WriteNameListings(LoadNeNameListing(e), out)) return ViewEnd::kBack;
  out.Text("**** Segments ****");
  out.EndLine();
  for (uint32_t n = 1; n <= e.tables.layout.sectionCount; ++n) ShowNeSegment(e, n, out);
  out.Text("Relocations");
  out.EndLine();
  return ShowRelocationListing(e, out);
}

}  // namespace

void DecodeNeHeader(const uint8_t* b, NeHeaderRecord& h) {
  for (int i = 0; i < kNeHeaderSize; ++i) h.raw[i] = b[i];
  h.signature = LittleWord(b, 0);
  h.linkerVersion = b[2];
  h.linkerRevision = b[3];
  h.entryTableOffset = LittleWord(b, 4);
  h.entryTableLength = LittleWord(b, 6);
  h.fileCrc = LittleDword(b, 8);
  h.programFlags = LittleWord(b, 12);
  h.autoDataSegment = LittleWord(b, 14);
  h.localHeapSize = LittleWord(b, 16);
  h.stackSize = LittleWord(b, 18);
  h.entryPoint = LittleDword(b, 20);
  h.initialStack = LittleDword(b, 24);
  h.segmentCount = LittleWord(b, 28);
  h.moduleRefCount = LittleWord(b, 30);
  h.nonResidentSize = LittleWord(b, 32);
  h.segmentTableOffset = LittleWord(b, 34);
  h.resourceTableOffset = LittleWord(b, 36);
  h.residentNamesOffset = LittleWord(b, 38);
  h.moduleRefOffset = LittleWord(b, 40);
  h.importedNamesOffset = LittleWord(b, 42);
  h.nonResidentOffset = LittleDword(b, 44);
  h.movableEntries = LittleWord(b, 48);
  h.alignmentShift = LittleWord(b, 50);
  h.resourceSegments = LittleWord(b, 52);
  h.targetOs = b[54];
  h.otherFlags = b[55];
  h.fastLoadOffset = LittleWord(b, 56);
  h.fastLoadLength = LittleWord(b, 58);
  h.minCodeSwap = LittleWord(b, 60);
  h.windowsVersion = LittleWord(b, 62);
}

bool ReadStubText(Examination& e) {
  NeTables& ne = e.tables.ne;
  ne.stubText.clear();
  if (!e.reader.Move(kStubTextAt)) return false;
  return e.reader.ZeroText(kStubTextLength, ne.stubText);
}

bool LoadNeHeader(Examination& e) {
  Reader& r = e.reader;
  NeTables& ne = e.tables.ne;
  r.Seek(e.program->newHeaderOffset);
  if (r.error != 0) return false;
  uint8_t bytes[kNeHeaderSize];
  r.ReadBytes(bytes, sizeof bytes);
  DecodeNeHeader(bytes, ne.header);

  // The table holds kMaxNeSegments records; segments beyond them are out of reach.
  e.tables.layout.sectionCount =
      ne.header.segmentCount > kMaxNeSegments ? static_cast<uint16_t>(kMaxNeSegments) : ne.header.segmentCount;
  LoadNeSegTable(e);
  SetLayout(e);
  // The entry point's segment error outlives the entry table's reading,
  // which keeps a pending error (an error of its own takes its place).
  LoadEntryTable(e);

  ne.targetKind = kNeTargetUnknown;
  ne.targetName.clear();
  if (ne.header.targetOs == 1) {
    // The stub text keeps the pending error too, unless its reading fails.
    if (!ReadStubText(e)) return false;
    if (UpperCase(ne.stubText).find(kStubMark) != std::string::npos) {
      ne.targetKind = kNeTargetDpmi;
      ne.targetName = (kDpmiNameText + ne.stubText).substr(0, kTargetNameLength);
    } else {
      SetTargetKind(ne);
    }
  } else {
    SetTargetKind(ne);
  }
  return true;
}

NeNameListing LoadNeNameListing(Examination& e) {
  Reader& r = e.reader;
  const NeHeaderRecord& h = e.tables.ne.header;
  const uint32_t base = e.program->newHeaderOffset;
  NeNameListing names;
  r.Seek(base + h.residentNamesOffset);
  if (r.error != 0) return names;
  names.residentReached = true;
  // A table without its end mark ends at the end of the file.
  for (;;) {
    // An empty name is the end mark, or the length byte was not there.
    std::string name = r.CountedText();
    if (name.empty()) break;
    r.Word();  // the ordinal
    if (r.error != 0) break;
    names.residentNames.push_back(std::move(name));
  }
  r.Seek(base + h.importedNamesOffset + 1);
  if (r.error != 0) return names;
  names.importsReached = true;
  names.importNames.reserve(h.moduleRefCount);
  for (uint32_t i = 1; i <= h.moduleRefCount; ++i) names.importNames.push_back(r.CountedText());
  return names;
}

ViewEnd ShowNeHeaderView(Examination& e, TextSink& out) {
  out.TabStop(kRightColumn);
  const ViewEnd end = ShowHeaderDialogue(e, out);
  out.TabStop(-1);
  return end;
}

void LoadNeSegTable(Examination& e) {
  Reader& r = e.reader;
  ProgramTables& t = e.tables;
  NeTables& ne = t.ne;
  if (ne.segmentsLoaded) return;
  const uint16_t count = t.layout.sectionCount;
  r.Seek(e.program->newHeaderOffset + ne.header.segmentTableOffset);
  if (r.error != 0) {
    t.layout.sectionCount = 0;
    return;
  }
  ne.segments.assign(static_cast<size_t>(count) + 1, NeSegment{});
  for (uint32_t n = 1; n <= count; ++n) {
    NeSegment& s = ne.segments[n];
    s.sector = r.Word();
    s.length = r.Word();
    s.flags = r.Word();
    s.minAlloc = r.Word();
    s.relocCount = 0;
  }
  for (uint32_t n = 1; n <= count; ++n) {
    NeSegment& s = ne.segments[n];
    if ((s.flags & kSegmentHasRelocs) == 0) continue;
    r.Seek(RelocationStart(t, s));
    s.relocCount = r.Word();
  }
  ne.segmentsLoaded = true;
}

bool LookupNeSegment(const ProgramTables& t, uint32_t n, NeSegment& segment) {
  if (n == 0 || n > t.layout.sectionCount || !t.ne.segmentsLoaded || n >= t.ne.segments.size()) return false;
  segment = t.ne.segments[n];
  return true;
}

bool GetNeSegment(Examination& e, uint32_t n, NeSegment& segment) {
  if (LookupNeSegment(e.tables, n, segment)) return true;
  e.reader.error = kErrSegmentNumber;
  return false;
}

uint32_t SegmentStart(const ProgramTables& t, const NeSegment& segment) {
  const uint16_t shift = t.ne.header.alignmentShift;
  // A shift of 32 or more leaves no bits of a 32-bit position.
  return shift >= 32 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(segment.sector) << shift);
}

uint32_t RelocationStart(const ProgramTables& t, const NeSegment& segment) {
  return SegmentStart(t, segment) + segment.length;
}

void WriteNeSegment(const ProgramTables& t, uint32_t n, TextSink& out) {
  NeSegment s{};
  if (!LookupNeSegment(t, n, s)) return;
  out.Text("Segment:" + DecimalPadded(n, 5) + " Ofs=" + Hex4(s.sector) + " len=" + Hex4(s.length) +
           " Flag=" + Hex4(s.flags) + " alloc=" + Hex4(s.minAlloc) + ", Relocs:" + DecimalText(s.relocCount));
  out.EndLine();
  std::string kind = std::string(14, ' ');
  const uint32_t start = SegmentStart(t, s);
  if ((s.flags & kSegmentData) == 0) {
    kind += "Codeseg";
  } else {
    kind += start == 0 && s.length == 0 ? "Stackseg" : "Dataseg";
  }
  kind += (s.flags & kSegmentMovable) != 0 ? ", movable" : ", fixed";
  kind += ", segstart:" + Hex8(start);
  if ((s.flags & kSegmentHasRelocs) != 0) kind += ", Relocstart:" + Hex8(RelocationStart(t, s));
  out.Text(kind);
  out.EndLine();
}

void ShowNeSegment(Examination& e, uint32_t n, TextSink& out) {
  NeSegment s{};
  if (!GetNeSegment(e, n, s)) return;
  WriteNeSegment(e.tables, n, out);
}

void ReleaseNeTables(ProgramTables& t) {
  t.ne.segmentsLoaded = false;
  t.ne.segments.clear();
  t.ne.segments.shrink_to_fit();
  ReleaseEntryTable(t);
}

}  // namespace veltron
