#include "exe/ne.h"

#include <string_view>
#include <utility>

#include "exe/exthdr.h"
#include "exe/nereloc.h"
#include "exe/pe.h"
#include "support/console.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

NeHeaderRecord NeHeader{};
uint8_t NeTargetKind = kNeTargetUnknown;
std::string NeTargetName;
std::string StubText;
NeSegTableRecord NeSegTable{};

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

void SetTargetKind() {
  const uint8_t byte = NeHeader.targetOs;
  NeTargetKind = kNeTargetUnknown;
  NeTargetName = kUnknownTargetText;
  for (const TargetName& entry : kTargetNames) {
    if (entry.targetByte == byte) {
      NeTargetKind = entry.kind;
      NeTargetName = entry.name;
    }
  }
}

void SetLayout() {
  ExtendedLayoutRecord& layout = ExtendedLayout;
  const uint32_t segmentNumber = NeHeader.entryPoint >> 16;
  layout.entrySectionBase = 0;
  layout.entryOffset = NeHeader.entryPoint & 0xFFFF;
  layout.entrySectionStart = 0;
  layout.entrySectionEnd = 0;
  entryFileAddress = 0;
  // A module without an entry point (segment number 0) keeps the zeros.
  if (segmentNumber == 0) return;
  NeSegment segment{};
  if (!GetNeSegment(segmentNumber, segment)) return;
  layout.entrySectionStart = SegmentStart(segment);
  layout.entrySectionEnd = layout.entrySectionStart + segment.length;
  entryFileAddress = static_cast<int32_t>(layout.entrySectionStart + layout.entryOffset);
}

// --- the header view ---

// The left column may hold the target name, taken from the stub.
void WriteTwoColumns(const std::string& left, const std::string& right) {
  WriteFileText(left);
  if (left.size() < static_cast<size_t>(kRightColumn)) WriteText(std::string(kRightColumn - left.size(), ' '));
  WriteText(right);
  EndLine();
}

std::string SegOfs(uint32_t value) {
  return Hex4(static_cast<uint16_t>(value >> 16)) + ":" + Hex4(static_cast<uint16_t>(value));
}

void WriteTableLine(const char* label, uint16_t offset, uint32_t address, uint16_t length, int64_t entries) {
  WriteText(std::string(label) + Hex4(offset) + "h   " + Hex8(address) + "h   " + Hex4(length) + "h   ");
  if (entries >= 0) WriteText(DecimalText(entries));
  EndLine();
}

void WriteHeaderFields() {
  const NeHeaderRecord& h = NeHeader;
  const std::string sign = Hex4(h.signature) + "=" +
                           std::string{static_cast<char>(ShownByte(h.raw[0])), static_cast<char>(ShownByte(h.raw[1]))};
  WriteTwoColumns("Sign                    : " + sign,
                  "Linkerversion           : " + DecimalText(h.linkerVersion) + "." + DecimalText(h.linkerRevision));
  WriteTwoColumns("CRC                     : " + Hex8(h.fileCrc), "SpecFlag                : " + Hex4(h.programFlags));
  WriteTwoColumns("AutoData Segment        : " + Hex4(h.autoDataSegment),
                  "Localheap               : " + Hex4(h.localHeapSize));
  WriteTwoColumns("Stacksize               : " + Hex4(h.stackSize),
                  "Stackptr                : " + SegOfs(h.initialStack));
  const uint16_t sectionSize = h.alignmentShift >= 16 ? 0 : static_cast<uint16_t>(1u << h.alignmentShift);
  WriteTwoColumns("Startaddr               : " + SegOfs(h.entryPoint),
                  "Section Size            : " + DecimalText(sectionSize));
  const std::string targetName = h.targetOs == 1 ? " OS/2" : NeTargetName;
  WriteTwoColumns("Target                  : " + Hex2(h.targetOs) + " :" + targetName,
                  "Exetype                 : " + Hex2(h.otherFlags));
  WriteText("Winver                  : " + Hex4(h.windowsVersion));
  EndLine();
  EndLine();

  // Lengths are differences of 16-bit offsets, kept to 16 bits like the
  // offsets themselves; a table lying before the one in front of it shows
  // the wrapped difference.
  const uint32_t base = NewHeaderOffset;
  auto length = [](uint16_t next, uint16_t start) { return static_cast<uint16_t>(next - start); };
  WriteText("Table                    Offset   Addr        Lenght  Entries");
  EndLine();
  WriteTableLine("Segments                : ", h.segmentTableOffset, base + h.segmentTableOffset,
                 static_cast<uint16_t>(8 * h.segmentCount), h.segmentCount);
  WriteTableLine("Resources               : ", h.resourceTableOffset, base + h.resourceTableOffset,
                 length(h.residentNamesOffset, h.resourceTableOffset), h.resourceSegments);
  WriteTableLine("Resident Names          : ", h.residentNamesOffset, base + h.residentNamesOffset,
                 length(h.moduleRefOffset, h.residentNamesOffset), -1);
  WriteTableLine("Moduls                  : ", h.moduleRefOffset, base + h.moduleRefOffset,
                 length(h.importedNamesOffset, h.moduleRefOffset), h.moduleRefCount);
  WriteTableLine("Import Names            : ", h.importedNamesOffset, base + h.importedNamesOffset,
                 length(h.entryTableOffset, h.importedNamesOffset), -1);
  WriteTableLine("Entries                 : ", h.entryTableOffset, base + h.entryTableOffset, h.entryTableLength, -1);
  // The non-resident table is addressed from the start of the file; its
  // offset column shows the distance from the header kept to 16 bits.
  WriteTableLine("Nonresident Names       : ", static_cast<uint16_t>(h.nonResidentOffset - base), h.nonResidentOffset,
                 h.nonResidentSize, -1);
  if (h.fastLoadOffset != 0) {
    WriteText("Fastload                : " + Hex4(h.fastLoadOffset) + "h   " + Hex8(base + h.fastLoadOffset) + "h   " +
              Hex4(h.fastLoadLength));
    EndLine();
  }
}

// The resident names, then the import names, as far as they were reached;
// false when the view ends.
bool WriteNameListings(const NeNameListing& names) {
  WriteText("**** Resident Names ****");
  EndLine();
  if (!names.residentReached) return false;
  for (const std::string& name : names.residentNames) {
    WriteFileText(name);
    EndLine();
  }
  EndLine();
  WriteText("**** Import Names **** ");
  EndLine();
  if (!names.importsReached) return false;
  uint32_t i = 0;
  for (const std::string& name : names.importNames) {
    WriteText("ModulNr:" + DecimalText(++i) + " Importname:");
    WriteFileText(name);
    EndLine();
  }
  EndLine();
  return true;
}

void ShowHeaderDialogue() {
  WriteHeaderFields();
  EndLine();
  WriteText(" >>> key");
  EndLine();
  const uint8_t key = ReadCommandKey();
  if (key == 27) {
    SetTabStop(-1);
    ExitProgram(0);
  }
  if (key == 'Q') return;
  if (!WriteNameListings(LoadNeNameListing())) return;
  WriteText("**** Segments ****");
  EndLine();
  for (uint32_t n = 1; n <= ExtendedLayout.sectionCount; ++n) ShowNeSegment(n);
  WriteText("Relocations");
  EndLine();
  ShowRelocationListing();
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

bool ReadStubText() {
  StubText.clear();
  if (!MoveTarget(kStubTextAt)) return false;
  return ReadTargetZeroText(kStubTextLength, StubText);
}

bool LoadNeHeader() {
  target.ExeKind = kKindNe;
  SeekTarget(NewHeaderOffset);
  if (ErrorCode != 0) return false;
  uint8_t bytes[kNeHeaderSize];
  ReadTargetBytes(bytes, sizeof bytes);
  DecodeNeHeader(bytes, NeHeader);

  // The table holds kMaxNeSegments records; segments beyond them are out of reach.
  ExtendedLayout.sectionCount =
      NeHeader.segmentCount > kMaxNeSegments ? static_cast<uint16_t>(kMaxNeSegments) : NeHeader.segmentCount;
  LoadNeSegTable();
  SetLayout();
  // The entry point's segment error outlives the entry table's reading,
  // which keeps a pending error (an error of its own takes its place).
  LoadEntryTable();

  NeTargetKind = kNeTargetUnknown;
  NeTargetName.clear();
  if (NeHeader.targetOs == 1) {
    // The stub text keeps the pending error too, unless its reading fails.
    if (!ReadStubText()) return false;
    if (UpperCase(StubText).find(kStubMark) != std::string::npos) {
      NeTargetKind = kNeTargetDpmi;
      NeTargetName = (kDpmiNameText + StubText).substr(0, kTargetNameLength);
    } else {
      SetTargetKind();
    }
  } else {
    SetTargetKind();
  }
  return true;
}

NeNameListing LoadNeNameListing() {
  const NeHeaderRecord& h = NeHeader;
  NeNameListing names;
  SeekTarget(NewHeaderOffset + h.residentNamesOffset);
  if (ErrorCode != 0) return names;
  names.residentReached = true;
  // A table without its end mark ends at the end of the file.
  for (;;) {
    // An empty name is the end mark, or the length byte was not there.
    std::string name = ReadTargetCountedText();
    if (name.empty()) break;
    ReadTargetWord();  // the ordinal
    if (ErrorCode != 0) break;
    names.residentNames.push_back(std::move(name));
  }
  SeekTarget(NewHeaderOffset + h.importedNamesOffset + 1);
  if (ErrorCode != 0) return names;
  names.importsReached = true;
  names.importNames.reserve(h.moduleRefCount);
  for (uint32_t i = 1; i <= h.moduleRefCount; ++i) names.importNames.push_back(ReadTargetCountedText());
  return names;
}

void ShowNeHeaderView() {
  SetTabStop(kRightColumn);
  ShowHeaderDialogue();
  SetTabStop(-1);
}


void LoadNeSegTable() {
  NeSegTableRecord& table = NeSegTable;
  if (table.loaded) return;
  const uint16_t count = ExtendedLayout.sectionCount;
  SeekTarget(NewHeaderOffset + NeHeader.segmentTableOffset);
  if (ErrorCode != 0) {
    ExtendedLayout.sectionCount = 0;
    return;
  }
  for (uint32_t n = 1; n <= count; ++n) {
    NeSegment& s = table.segments[n];
    s.sector = ReadTargetWord();
    s.length = ReadTargetWord();
    s.flags = ReadTargetWord();
    s.minAlloc = ReadTargetWord();
    s.relocCount = 0;
  }
  for (uint32_t n = 1; n <= count; ++n) {
    NeSegment& s = table.segments[n];
    if ((s.flags & kSegmentHasRelocs) == 0) continue;
    SeekTarget(RelocationStart(s));
    s.relocCount = ReadTargetWord();
  }
  table.loaded = true;
}

bool LookupNeSegment(uint32_t n, NeSegment& segment) {
  if (n == 0 || n > ExtendedLayout.sectionCount || !NeSegTable.loaded) return false;
  segment = NeSegTable.segments[n];
  return true;
}

bool GetNeSegment(uint32_t n, NeSegment& segment) {
  if (LookupNeSegment(n, segment)) return true;
  ErrorCode = kErrSegmentNumber;
  return false;
}

uint32_t SegmentStart(const NeSegment& segment) {
  const uint16_t shift = NeHeader.alignmentShift;
  // A shift of 32 or more leaves no bits of a 32-bit position.
  return shift >= 32 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(segment.sector) << shift);
}

uint32_t RelocationStart(const NeSegment& segment) { return SegmentStart(segment) + segment.length; }

void ShowNeSegment(uint32_t n) {
  NeSegment s{};
  if (!GetNeSegment(n, s)) return;
  WriteText("Segment:" + DecimalPadded(n, 5) + " Ofs=" + Hex4(s.sector) + " len=" + Hex4(s.length) +
            " Flag=" + Hex4(s.flags) + " alloc=" + Hex4(s.minAlloc) + ", Relocs:" + DecimalText(s.relocCount));
  EndLine();
  std::string kind = std::string(14, ' ');
  const uint32_t start = SegmentStart(s);
  if ((s.flags & kSegmentData) == 0) {
    kind += "Codeseg";
  } else {
    kind += start == 0 && s.length == 0 ? "Stackseg" : "Dataseg";
  }
  kind += (s.flags & kSegmentMovable) != 0 ? ", movable" : ", fixed";
  kind += ", segstart:" + Hex8(start);
  if ((s.flags & kSegmentHasRelocs) != 0) kind += ", Relocstart:" + Hex8(RelocationStart(s));
  WriteText(kind);
  EndLine();
}

void ResetNeState() {
  ExtendedLayout.sectionCount = 0;
  NeSegTable.loaded = false;
  NeTargetKind = kNeTargetUnknown;
  NeTargetName.clear();
  StubText.clear();
}

void ReleaseNeTables() {
  NeSegTable.loaded = false;
  ReleaseEntryTable();
  FreeSegmentRelocs();
}

}  // namespace veltron
