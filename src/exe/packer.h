// Packer, linker and self-extractor marks in the spare DOS header bytes.
#pragma once

#include <cstdint>
#include <string>

namespace veltron {

// The packers whose compressed programs we can unpack (exe/unpack.h).
enum class PackedFormat : uint8_t { None, Lzexe090, Lzexe091, Pklite };

// A packer's, linker's or self-extractor's mark in the header.
struct PackerMark {
  std::string name;  // as the report shows it, at most 10 characters; empty: no mark
  std::string text;  // the longer text of the header view, at most 80 characters
  std::string version;  // the maker's version in full ("1.15", "0.91", "3.0"); empty: not known
  PackedFormat format = PackedFormat::None;  // the packing we can undo
};

// The first mark of the 64 header bytes (header size in bytes given).
PackerMark FindPackerMark(const uint8_t (&header)[64], int32_t headerBytes);
// The format of the mark FindPackerMark finds; None for any other mark or none.
PackedFormat PackedFormatOf(const uint8_t (&header)[64], int32_t headerBytes);

// The packer of 32-bit programs whose section name this is (the 8 bytes of
// a section header's name field); nullptr for any other name.
const char* PackerOfPeSection(const uint8_t (&name)[8]);

// "high.low" of a version byte: 30h gives "3.0".
std::string VersionText(uint8_t value);

}  // namespace veltron
