// The PE header records: the signature with the COFF file header, the first
// 96 bytes of the optional header and one section header buffer, the values
// that locate the entry point, and the PE header view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/program.h"
#include "support/text_sink.h"

namespace veltron {

// Section flag letters in the order the view writes them.
struct SectionFlagLetter {
  char letter;
  uint32_t mask;
};
inline constexpr SectionFlagLetter kSectionFlagLetters[] = {
    {'C', 0x00000020}, {'D', 0x02000000}, {'E', 0x20000000}, {'I', 0x00000040},
    {'U', 0x00000080}, {'R', 0x40000000}, {'W', 0x80000000}, {'N', 0x08000000},
};

// Decodes the records from their stored bytes (little-endian).
void DecodePeHeader(const uint8_t* bytes, PeHeaderRecord& header);
void DecodePeOptionalHeader(const uint8_t* bytes, PeOptionalRecord& optional);
void DecodePeSection(const uint8_t* bytes, PeSectionRecord& section);
// Section header number (from 1) of the table at the layout's
// sectionTablePos, through the reader: false when it is cut off by the end
// of the file (the fields beyond read as 0, the error pending).
bool ReadPeSection(Examination& examination, uint16_t number, PeSectionRecord& section);

// Reads the records at the new header's offset (the header, the optional
// header, the first section) into the tables, sets the layout and the
// entry point's file address. Writes nothing; errors stay pending.
void LoadPeHeader(Examination& examination);

// The section headers the header view lists: none when the table cannot be
// reached, else the ones wholly inside the file up to the first one cut off.
struct PeSectionListing {
  bool reached = false;
  std::vector<PeSectionRecord> sections;
};
// Reads the listing of the loaded header's section table. It leaves what
// the reading leaves: the tables' section holds the last header read (the
// cut-off one with its missing fields as 0) and its error stays pending.
PeSectionListing LoadPeSectionListing(Examination& examination);
// The header view of the loaded records: the header fields and the section
// table; when the table was reached, waits for a key.
void ShowPeHeaderView(const Examination& examination, const PeSectionListing& listing, TextSink& out);

// The packer named by the first section whose name a packer gives it, from
// the section table LoadPeHeader located; nullptr when none. Reads only
// section headers that lie wholly inside the file.
const char* FindPePacker(Examination& examination);

// The flag letters of a section's characteristics.
std::string SectionFlagText(uint32_t characteristics);
// A file byte as the screen shows it: a zero byte as a blank, other bytes
// the terminal cannot show as a dot.
char ShownByte(uint8_t value);

}  // namespace veltron
