#include "exe/pe.h"

#include "exe/exthdr.h"
#include "exe/packer.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr int kRightColumn = 40;

// Labels of the view, each directly followed by its value.
constexpr const char* kProcessorLabel = "Processor               :";
constexpr const char* kSectionCountLabel = "NumberofSections        :";
constexpr const char* kTimeStampLabel = "TimeDateStamp           :";
constexpr const char* kSymbolTableLabel = "PointertoSymbolTable    :";
constexpr const char* kSymbolCountLabel = "NumberofSymbols         :";
constexpr const char* kOptionalSizeLabel = "SizeofOptional Header   :";
constexpr const char* kCharacteristicsLabel = "Characteristics         :";
constexpr const char* kOptionalHeaderTitle = " optional Header";
constexpr const char* kMagicLabel = "Magic                   :";
constexpr const char* kLinkerVersionLabel = "LinkerVersion           :";
constexpr const char* kCodeSizeLabel = "SizeOfCode              :";
constexpr const char* kInitializedLabel = "SizeOfInitializedData   :";
constexpr const char* kUninitializedLabel = "SizeOfUninitializedData :";
constexpr const char* kEntryPointLabel = "AddressOfEntryPoint     :";
constexpr const char* kBaseOfCodeLabel = "BaseOfCode              :";
constexpr const char* kBaseOfDataLabel = "BaseOfData              :";
constexpr const char* kSectionsTitle = " PE sections:";
constexpr const char* kSectionHeading = "#   Name      VirtSize    RVA     PhysSize  PhysOff   Relocanz  Flags";
constexpr const char* kSectionRule = "--  --------  --------  --------  --------  --------  --------  --------";
constexpr const char* kLegendLines[] = {
    "C: contains code, D: discardable, E: executable",
    "I: contains initialized data, R: readable, W: writeable",
};
constexpr const char* kBackPrompt = ">>> back";

void SetLayoutFromFirstSection(ProgramTables& t) {
  ExtendedLayoutRecord& layout = t.layout;
  const PeSectionRecord& PeSection = t.pe.section;
  const PeOptionalRecord& PeOptionalHeader = t.pe.optional;
  layout.entrySectionStart = PeSection.PointerToRawData;
  layout.entrySectionEnd = PeSection.PointerToRawData + PeSection.SizeOfRawData;
  layout.entrySectionBase = PeSection.VirtualAddress;
  layout.entryOffset = PeOptionalHeader.AddressOfEntryPoint;
  layout.sectionCount = t.pe.header.NumberOfSections;
  // The entry point is taken to lie in the first section.
  t.entryFileAddress =
      static_cast<int32_t>(layout.entrySectionStart + PeOptionalHeader.AddressOfEntryPoint - layout.entrySectionBase);
}

void WriteTwoColumns(TextSink& out, const char* leftLabel, const std::string& leftValue, const char* rightLabel,
                     const std::string& rightValue) {
  out.Text(leftLabel);
  out.Text(leftValue);
  out.Char('\t');
  out.Text(rightLabel);
  out.Text(rightValue);
  out.EndLine();
}

void WriteLine(TextSink& out, const std::string& text) {
  out.Text(text);
  out.EndLine();
}

void WriteSectionLine(TextSink& out, int number, const PeSectionRecord& s) {
  out.Text(PadLeft(DecimalText(number), 2));
  out.Text("  ");
  for (const uint8_t b : s.Name) out.Char(ShownByte(b));
  for (const uint32_t value : {s.VirtualSize, s.VirtualAddress, s.SizeOfRawData, s.PointerToRawData,
                               static_cast<uint32_t>(s.NumberOfRelocations)}) {
    out.Text(PadLeft(Hex8(value), 10));
  }
  out.Text("  ");
  out.Text(SectionFlagText(s.Characteristics));
  out.EndLine();
}

void WriteSectionTable(const Examination& e, const PeSectionListing& listing, TextSink& out) {
  WriteLine(out, Hex8(e.tables.layout.sectionTablePos) + kSectionsTitle);
  WriteLine(out, kSectionHeading);
  WriteLine(out, kSectionRule);
  if (!listing.reached) return;
  int number = 0;
  for (const PeSectionRecord& section : listing.sections) WriteSectionLine(out, ++number, section);
  for (const char* line : kLegendLines) WriteLine(out, line);
}

void WriteView(const Examination& e, TextSink& out) {
  const PeHeaderRecord& h = e.tables.pe.header;
  const PeOptionalRecord& o = e.tables.pe.optional;
  WriteTwoColumns(out, kProcessorLabel, Hex4(h.Machine), kSectionCountLabel, Hex4(h.NumberOfSections));
  WriteTwoColumns(out, kTimeStampLabel, Hex8(h.TimeDateStamp), kSymbolTableLabel, Hex8(h.PointerToSymbolTable));
  WriteTwoColumns(out, kSymbolCountLabel, Hex8(h.NumberOfSymbols), kOptionalSizeLabel, Hex4(h.SizeOfOptionalHeader));
  WriteLine(out, kCharacteristicsLabel + Hex4(h.Characteristics));
  WriteLine(out, Hex8(e.program->newHeaderOffset + kPeHeaderSize) + kOptionalHeaderTitle);
  WriteTwoColumns(out, kMagicLabel, Hex4(o.Magic), kLinkerVersionLabel,
                  DecimalText(o.MajorLinkerVersion) + "." + DecimalText(o.MinorLinkerVersion));
  WriteTwoColumns(out, kCodeSizeLabel, Hex8(o.SizeOfCode), kInitializedLabel, Hex8(o.SizeOfInitializedData));
  WriteTwoColumns(out, kUninitializedLabel, Hex8(o.SizeOfUninitializedData), kEntryPointLabel,
                  Hex8(o.AddressOfEntryPoint));
  WriteTwoColumns(out, kBaseOfCodeLabel, Hex8(o.BaseOfCode), kBaseOfDataLabel, Hex8(o.BaseOfData));
}

}  // namespace

void DecodePeHeader(const uint8_t* bytes, PeHeaderRecord& header) {
  for (int i = 0; i < kPeHeaderSize; ++i) header.raw[i] = bytes[i];
  header.Machine = LittleWord(bytes, 4);
  header.NumberOfSections = LittleWord(bytes, 6);
  header.TimeDateStamp = LittleDword(bytes, 8);
  header.PointerToSymbolTable = LittleDword(bytes, 12);
  header.NumberOfSymbols = LittleDword(bytes, 16);
  header.SizeOfOptionalHeader = LittleWord(bytes, 20);
  header.Characteristics = LittleWord(bytes, 22);
}

void DecodePeOptionalHeader(const uint8_t* bytes, PeOptionalRecord& optional) {
  for (int i = 0; i < kPeOptionalSize; ++i) optional.raw[i] = bytes[i];
  optional.Magic = LittleWord(bytes, 0);
  optional.MajorLinkerVersion = bytes[2];
  optional.MinorLinkerVersion = bytes[3];
  optional.SizeOfCode = LittleDword(bytes, 4);
  optional.SizeOfInitializedData = LittleDword(bytes, 8);
  optional.SizeOfUninitializedData = LittleDword(bytes, 12);
  optional.AddressOfEntryPoint = LittleDword(bytes, 16);
  optional.BaseOfCode = LittleDword(bytes, 20);
  optional.BaseOfData = LittleDword(bytes, 24);
  optional.MajorOperatingSystemVersion = LittleWord(bytes, 40);
  optional.MinorOperatingSystemVersion = LittleWord(bytes, 42);
  optional.MajorImageVersion = LittleWord(bytes, 44);
  optional.MinorImageVersion = LittleWord(bytes, 46);
  optional.MajorSubsystemVersion = LittleWord(bytes, 48);
  optional.MinorSubsystemVersion = LittleWord(bytes, 50);
  optional.Subsystem = LittleWord(bytes, 68);
}

bool ReadPeSection(Examination& e, uint16_t number, PeSectionRecord& section) {
  e.reader.Seek(e.tables.layout.sectionTablePos + static_cast<uint32_t>(kPeSectionSize) * (number - 1u));
  uint8_t bytes[kPeSectionSize];
  const bool whole = e.reader.ReadBytes(bytes, sizeof bytes) == sizeof bytes;
  DecodePeSection(bytes, section);
  return whole;
}

void DecodePeSection(const uint8_t* bytes, PeSectionRecord& section) {
  for (int i = 0; i < 8; ++i) section.Name[i] = bytes[i];
  section.VirtualSize = LittleDword(bytes, 8);
  section.VirtualAddress = LittleDword(bytes, 12);
  section.SizeOfRawData = LittleDword(bytes, 16);
  section.PointerToRawData = LittleDword(bytes, 20);
  section.PointerToRelocations = LittleDword(bytes, 24);
  section.PointerToLinenumbers = LittleDword(bytes, 28);
  section.NumberOfRelocations = LittleWord(bytes, 32);
  section.NumberOfLinenumbers = LittleWord(bytes, 34);
  section.Characteristics = LittleDword(bytes, 36);
}

std::string SectionFlagText(uint32_t characteristics) {
  std::string letters;
  for (const SectionFlagLetter& flag : kSectionFlagLetters) {
    if ((characteristics & flag.mask) != 0) letters.push_back(flag.letter);
  }
  return letters;
}

char ShownByte(uint8_t value) {
  if (value == 0) return ' ';
  if (value < 0x20 || value > 0x7E) return '.';
  return static_cast<char>(value);
}

const char* FindPePacker(Examination& e) {
  const int64_t fileSize = e.target().fileSize;
  for (uint32_t k = 0; k < e.tables.pe.header.NumberOfSections; ++k) {
    const int64_t at =
        static_cast<int64_t>(e.tables.layout.sectionTablePos) + static_cast<int64_t>(k) * kPeSectionSize;
    if (at + kPeSectionSize > fileSize) break;
    e.reader.Seek(static_cast<uint32_t>(at));
    uint8_t name[8];
    e.reader.ReadBytes(name, sizeof name);
    if (const char* packer = PackerOfPeSection(name)) return packer;
  }
  return nullptr;
}

void LoadPeHeader(Examination& e) {
  Reader& r = e.reader;
  ProgramTables& t = e.tables;
  const uint32_t newHeader = e.program->newHeaderOffset;
  r.Seek(newHeader);
  uint8_t header[kPeHeaderSize];
  r.ReadBytes(header, sizeof header);
  DecodePeHeader(header, t.pe.header);
  uint8_t optional[kPeOptionalSize];
  r.ReadBytes(optional, sizeof optional);
  DecodePeOptionalHeader(optional, t.pe.optional);

  t.layout.sectionTablePos = newHeader + kPeHeaderSize + t.pe.header.SizeOfOptionalHeader;
  r.Seek(t.layout.sectionTablePos);
  if (r.error != 0) return;
  ReadPeSection(e, 1, t.pe.section);
  SetLayoutFromFirstSection(t);
}

PeSectionListing LoadPeSectionListing(Examination& e) {
  PeSectionListing listing;
  e.reader.Seek(e.tables.layout.sectionTablePos);
  if (e.reader.error != 0) return listing;
  listing.reached = true;
  for (int k = 1; k <= e.tables.pe.header.NumberOfSections; ++k) {
    // A section header cut off by the end of the file is not listed, nor
    // any after it.
    if (!ReadPeSection(e, static_cast<uint16_t>(k), e.tables.pe.section)) break;
    listing.sections.push_back(e.tables.pe.section);
  }
  return listing;
}

void ShowPeHeaderView(const Examination& e, const PeSectionListing& listing, TextSink& out) {
  out.TabStop(kRightColumn);
  WriteView(e, out);
  WriteSectionTable(e, listing, out);
  if (listing.reached) {
    out.Text(kBackPrompt);
    out.Key();  // any key goes back
  }
  out.TabStop(-1);
}

}  // namespace veltron
