#include "exe/packer.h"

#include <cstring>
#include <string_view>

#include "support/format.h"

namespace veltron {

namespace {

// How a row's name is completed from version bytes.
enum class NameForm : uint8_t { Plain, Tlink, Pklite };

struct PackerSignature {
  std::string_view pattern;  // from header offset 28; "?" and "v" match any byte
  const char* prefix;
  const char* name;
  NameForm form;
  PackedFormat format = PackedFormat::None;
  const char* version = "";  // Plain rows: the version the name stands for, when it names one
};

using namespace std::string_view_literals;

// Tried in this order; the first match wins.
constexpr PackerSignature kPackerSignatures[] = {
    {"??\xFBvjr"sv, "Borland ", "Tlink V", NameForm::Tlink},
    {"??\xFBvrj"sv, "Borland ", "Tlink V", NameForm::Tlink},
    {"RJSX"sv, "", "ARJ", NameForm::Plain},
    {"RSFX"sv, "", "ARC", NameForm::Plain},
    {"LZ09"sv, "", "LZEXE V0.90", NameForm::Plain, PackedFormat::Lzexe090, "0.90"},
    {"LZ91"sv, "", "LZEXE V0.91", NameForm::Plain, PackedFormat::Lzexe091, "0.91"},
    {"vvPKLITE"sv, "", "PKLITE V", NameForm::Pklite, PackedFormat::Pklite},
    {"vvPKlite"sv, "", "PKLITE V", NameForm::Pklite, PackedFormat::Pklite},
    {"APS\x1A"sv, "", "APS", NameForm::Plain},
    {"????\xE9????LHarc's SFX"sv, "", "LHarc V1.x", NameForm::Plain},
    {"????????LHa's SFX"sv, "", "LHarc V2.10", NameForm::Plain, PackedFormat::None, "2.10"},
    {"????????LHA's SFX"sv, "", "LHarc V2.13", NameForm::Plain, PackedFormat::None, "2.13"},
    {"\x01\x00\x8A\x01\x65\x15"sv, "", "Crunch", NameForm::Plain},
    {"\x01\x00\x02\x00\x00\x07"sv, "", "PKARC V3.5", NameForm::Plain, PackedFormat::None, "3.5"},
    {"\x0F\x00\xA7"sv, "", "BSA", NameForm::Plain},
    {"????SFX by LARC"sv, "", "LARC SFX", NameForm::Plain},
    {"????????LH's SFX"sv, "", "LH SFX", NameForm::Plain},
    {"ub.h"sv, "", "djASM", NameForm::Plain},
};

// Packers of 32-bit programs by the names they give their sections; each
// name is compared whole, with the zero bytes that pad it to 8 bytes.
struct PeSectionPacker {
  std::string_view section;
  const char* name;
};
// The comparison is case-sensitive, and an entry longer than 8 characters could never match.
constexpr PeSectionPacker kPeSectionPackers[] = {
    {"UPX0"sv, "UPX"},           {"UPX1"sv, "UPX"},           {"UPX2"sv, "UPX"},
    {".aspack"sv, "ASPack"},     {"ASPack"sv, "ASPack"},      {".petite"sv, "Petite"},
    {"PEC2"sv, "PECompact"},     {"PEC2TO"sv, "PECompact"},   {"PEC2MO"sv, "PECompact"},
    {"pec1"sv, "PECompact"},     {".MPRESS1"sv, "MPRESS"},    {".MPRESS2"sv, "MPRESS"},
    {".nsp0"sv, "NsPack"},       {".nsp1"sv, "NsPack"},       {".nsp2"sv, "NsPack"},
    {"nsp0"sv, "NsPack"},        {"nsp1"sv, "NsPack"},        {"nsp2"sv, "NsPack"},
    {"kkrunchy"sv, "kkrunchy"},  {"MEW"sv, "MEW"},            {".neolit"sv, "NeoLite"},
    {".neolite"sv, "NeoLite"},   {".RLPack"sv, "RLPack"},     {"pebundle"sv, "PEBundle"},
    {"PEBundle"sv, "PEBundle"},
};

bool RowMatches(const uint8_t (&header)[64], const PackerSignature& row) {
  for (size_t i = 0; i < row.pattern.size(); ++i) {
    const char c = row.pattern[i];
    if (c == '?' || c == 'v') continue;
    if (header[28 + i] != static_cast<uint8_t>(c)) return false;
  }
  return true;
}

}  // namespace

// Returns a string literal that the caller must not free, or nullptr when no row matches.
const char* PackerOfPeSection(const uint8_t (&name)[8]) {
  size_t length = 0;
  while (length < sizeof name && name[length] != 0) ++length;
  for (size_t i = length; i < sizeof name; ++i) {
    if (name[i] != 0) return nullptr;  // not a name padded with zero bytes
  }
  // The length is passed explicitly because a name of 8 characters has no zero byte to end it.
  const std::string_view text(reinterpret_cast<const char*>(name), length);
  for (const PeSectionPacker& row : kPeSectionPackers) {
    if (row.section == text) return row.name;
  }
  return nullptr;
}

// One decimal number per half byte: 71h gives "7.1" and 1Ah gives "1.10".
std::string VersionText(uint8_t value) {
  return DecimalText(value >> 4) + "." + DecimalText(value & 0x0F);
}

// With headerBytes below 28 the loop does not run and the result is true, so a header that short
// never gets a mark.
static bool MarkBytesAllZero(const uint8_t (&header)[64], int32_t headerBytes) {
  const int32_t last = headerBytes < 59 ? headerBytes : 59;
  bool allZero = true;
  for (int32_t i = 28; i <= last && i < 64; ++i) allZero = allZero && header[i] == 0;
  return allZero;
}

PackerMark FindPackerMark(const uint8_t (&header)[64], int32_t headerBytes) {
  PackerMark mark;
  if (MarkBytesAllZero(header, headerBytes)) return mark;
  for (const PackerSignature& row : kPackerSignatures) {
    if (!RowMatches(header, row)) continue;
    const std::string name =
        row.form == NameForm::Tlink    ? "Tlink V" + VersionText(header[31])
        : row.form == NameForm::Pklite ? "PKLITE V" + DecimalText(header[29] & 0x0F) + "." + DecimalText(header[28])
                                       : std::string(row.name);
    mark.name = name.substr(0, 10);
    mark.text = (std::string(row.prefix) + name).substr(0, 80);
    mark.format = row.format;
    // PKLITE's version word: the major number in the low half of its high
    // byte, the minor number (two digits) in its low byte.
    const std::string minor = DecimalText(header[28]);
    mark.version = row.form == NameForm::Tlink    ? VersionText(header[31])
                   : row.form == NameForm::Pklite ? DecimalText(header[29] & 0x0F) + "." +
                                                        (minor.size() < 2 ? "0" + minor : minor)
                                                  : std::string(row.version);
    return mark;
  }
  return mark;
}

PackedFormat PackedFormatOf(const uint8_t (&header)[64], int32_t headerBytes) {
  return FindPackerMark(header, headerBytes).format;
}

}  // namespace veltron
