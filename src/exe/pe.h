// The PE header records: the signature with the COFF file header, the first
// 96 bytes of the optional header and one section header buffer, the values
// that locate the entry point, and the PE header view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "target/open.h"

namespace veltron {

inline constexpr int kPeHeaderSize = 24;
inline constexpr int kPeOptionalSize = 96;
inline constexpr int kPeSectionSize = 40;

// The 4-byte signature and the 20-byte COFF file header.
struct PeHeaderRecord {
  uint8_t raw[kPeHeaderSize];
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};

// The first 96 bytes of the optional header, with the fields the view, the
// report and the compiler identification read.
struct PeOptionalRecord {
  uint8_t raw[kPeOptionalSize];
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t BaseOfData;  // the value at offset 24, whatever the magic
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint16_t Subsystem;
};

// One 40-byte section header.
struct PeSectionRecord {
  uint8_t Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};

extern PeHeaderRecord PeHeader;
extern PeOptionalRecord PeOptionalHeader;
// Holds the first section after the analysis; the view and the monitor's
// address conversion reuse it for other sections.
extern PeSectionRecord PeSection;

// Where an NE or PE program's entry point and sections lie in the file
// (entryFileAddress itself is declared with the extended-header detection).
struct ExtendedLayoutRecord {
  uint32_t entrySectionStart;
  uint32_t entrySectionEnd;
  uint32_t entrySectionBase;
  uint32_t entryOffset;
  uint16_t sectionCount;     // NE segments or PE sections
  uint32_t sectionTablePos;  // PE only: file address of the section table
};
extern ExtendedLayoutRecord ExtendedLayout;

// Section flag letters in the order the view writes them.
struct SectionFlagLetter {
  char letter;
  uint32_t mask;
};
inline constexpr SectionFlagLetter kSectionFlagLetters[] = {
    {'C', 0x00000020}, {'D', 0x02000000}, {'E', 0x20000000}, {'I', 0x00000040},
    {'U', 0x00000080}, {'R', 0x40000000}, {'W', 0x80000000}, {'N', 0x08000000},
};

// Forgets the section count of the previous target.
void ResetPeState();

// Decodes the records from their stored bytes (little-endian).
void DecodePeHeader(const uint8_t* bytes, PeHeaderRecord& header);
void DecodePeOptionalHeader(const uint8_t* bytes, PeOptionalRecord& optional);
void DecodePeSection(const uint8_t* bytes, PeSectionRecord& section);
// Section header number (from 1) of the table at
// ExtendedLayout.sectionTablePos, through the target reader: false when it
// is cut off by the end of the file (the fields beyond read as 0, the error
// pending).
bool ReadPeSection(uint16_t number, PeSectionRecord& section);

// Reads the records at NewHeaderOffset (PeHeader, PeOptionalHeader, the
// first section into PeSection), sets ExeKind, ExtendedLayout and
// entryFileAddress. Writes nothing; errors stay pending in ErrorCode.
void LoadPeHeader();

// The section headers the header view lists: none when the table cannot be
// reached, else the ones wholly inside the file up to the first one cut off.
struct PeSectionListing {
  bool reached = false;
  std::vector<PeSectionRecord> sections;
};
// Reads the listing of the loaded header's section table. It leaves what
// the reading leaves: PeSection holds the last header read (the cut-off one
// with its missing fields as 0) and its error stays pending.
PeSectionListing LoadPeSectionListing();
// The header view of the loaded records: the header fields and the section
// table; when the table was reached, waits for a key.
void ShowPeHeaderView(const PeSectionListing& listing);

// The packer named by the first section whose name a packer gives it, from
// the section table LoadPeHeader located; nullptr when none. Reads only
// section headers that lie wholly inside the file.
const char* FindPePacker();

// The flag letters of a section's characteristics.
std::string SectionFlagText(uint32_t characteristics);
// A file byte as the screen shows it: a zero byte as a blank, other bytes
// the terminal cannot show as a dot.
char ShownByte(uint8_t value);

}  // namespace veltron
