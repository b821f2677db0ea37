#include "exe/unpack.h"

#include <algorithm>
#include <cstring>

#include "exe/unpack_stream.h"
#include "support/format.h"

namespace veltron {

namespace {

using unpack_detail::PackedLayout;

struct UnpackErrorRow {
  UnpackError error;
  std::string_view text;
};

constexpr UnpackErrorRow kUnpackErrorTexts[] = {
    {UnpackError::None, ""},
    {UnpackError::NotPacked, "oh dear, File is not packed with LZEXE or PKLITE"},
    {UnpackError::UnknownVersion, "oh dear, Packer version is unknown, can't unpack"},
    {UnpackError::BadHeader, "oh dear, Header of the packed file is corrupt"},
    {UnpackError::Truncated, "oh dear, Packed data ends too early"},
    {UnpackError::BadData, "oh dear, Packed data is corrupt"},
    {UnpackError::TooLarge, "oh dear, Unpacked program would be larger than 1 MB"},
    {UnpackError::BadRelocations, "oh dear, Relocation table of the packed file is corrupt"},
    {UnpackError::TooManyRelocations, "oh dear, Unpacked program has too many relocations"},
};

uint16_t Clamp16(int64_t value, int64_t low) { return static_cast<uint16_t>(std::clamp<int64_t>(value, low, 0xFFFF)); }

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::string_view UnpackErrorText(UnpackError error) {
  for (const UnpackErrorRow& row : kUnpackErrorTexts)
    if (row.error == error) return row.text;
  return {};
}

UnpackResult Unpack(std::span<const uint8_t> file, UnpackWorkspace* workspace) {
  UnpackResult result;
  UnpackWorkspace own;
  PackedLayout layout;
  layout.workspace = workspace != nullptr ? workspace : &own;
  // An empty image has no bytes to copy (and its data pointer may be null).
  if (!file.empty()) std::memcpy(layout.mark, file.data(), std::min<size_t>(file.size(), sizeof layout.mark));
  const uint8_t* h = layout.mark;
  const bool mz = (h[0] == 'M' && h[1] == 'Z') || (h[0] == 'Z' && h[1] == 'M');
  if (file.size() < 0x20 || !mz) {
    result.error = UnpackError::NotPacked;
    return result;
  }
  const uint32_t headerBytes = static_cast<uint32_t>(LittleWord(h, 8)) * 16;
  result.format = PackedFormatOf(layout.mark, static_cast<int32_t>(std::min<uint32_t>(headerBytes, 0x7FFFFFFF)));
  switch (result.format) {
    case PackedFormat::None:
      result.error = UnpackError::NotPacked;
      return result;
    case PackedFormat::Lzexe090:
      result.version = 0x0090;
      break;
    case PackedFormat::Lzexe091:
      result.version = 0x0091;
      break;
    case PackedFormat::Pklite:
      result.version = LittleWord(h, 28);
      break;
  }

  const uint16_t pages = LittleWord(h, 4), pageRest = LittleWord(h, 2);
  const uint32_t imageEnd = pageRest != 0 ? (static_cast<uint32_t>(pages) - 1) * 512 + pageRest : pages * 512u;
  if (headerBytes < 0x20 || headerBytes >= imageEnd) {
    result.error = UnpackError::BadHeader;
    return result;
  }
  if (imageEnd > file.size()) {
    result.error = UnpackError::Truncated;
    return result;
  }
  layout.imageStart = headerBytes;
  layout.imageEnd = imageEnd;
  layout.minalloc = LittleWord(h, 0x0A);
  layout.maxalloc = LittleWord(h, 0x0C);
  layout.ip = LittleWord(h, 0x14);
  layout.cs = LittleWord(h, 0x16);

  UnpackedProgram& program = result.program;
  result.error = result.format == PackedFormat::Pklite
                     ? unpack_detail::UnpackPklite(file, layout, result.version, program)
                     : unpack_detail::UnpackLzexe(file, layout, result.format == PackedFormat::Lzexe090, program);
  if (result.error != UnpackError::None) {
    program = {};
    return result;
  }
  // The unpacked program runs in the memory DOS gave the packed one: the
  // packed image and its minimum, its maximum unless that is "all there is".
  const int64_t packedParas = (imageEnd - headerBytes + 15) / 16;
  const int64_t unpackedParas = static_cast<int64_t>((program.image.size() + 15) / 16);
  program.minalloc = Clamp16(packedParas + layout.minalloc - unpackedParas, 0);
  program.maxalloc = layout.maxalloc == 0xFFFF
                         ? uint16_t{0xFFFF}
                         : Clamp16(packedParas + layout.maxalloc - unpackedParas, program.minalloc);
  return result;
}

namespace {

// The header of the MZ file of the program: its fields and its relocation table.
std::vector<uint8_t> MzHeader(const UnpackedProgram& program) {
  const size_t tableEnd = 0x1C + 4 * program.relocs.size();
  const size_t headerBytes = std::max<size_t>(0x20, (tableEnd + 15) / 16 * 16);
  const size_t total = headerBytes + program.image.size();
  std::vector<uint8_t> bytes(headerBytes, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  PutWord(bytes, 0x02, static_cast<uint32_t>(total % 512));
  PutWord(bytes, 0x04, static_cast<uint32_t>((total + 511) / 512));
  PutWord(bytes, 0x06, static_cast<uint32_t>(program.relocs.size()));
  PutWord(bytes, 0x08, static_cast<uint32_t>(headerBytes / 16));
  PutWord(bytes, 0x0A, program.minalloc);
  PutWord(bytes, 0x0C, program.maxalloc);
  PutWord(bytes, 0x0E, program.ss);
  PutWord(bytes, 0x10, program.sp);
  PutWord(bytes, 0x14, program.ip);
  PutWord(bytes, 0x16, program.cs);
  PutWord(bytes, 0x18, 0x1C);
  size_t at = 0x1C;
  for (const UnpackedReloc& r : program.relocs) {
    PutWord(bytes, at, r.offset);
    PutWord(bytes, at + 2, r.segment);
    at += 4;
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> BuildMzFile(const UnpackedProgram& program) {
  std::vector<uint8_t> bytes = MzHeader(program);
  bytes.insert(bytes.end(), program.image.begin(), program.image.end());
  return bytes;
}

std::vector<uint8_t> BuildMzFile(UnpackedProgram&& program) {
  const std::vector<uint8_t> header = MzHeader(program);
  std::vector<uint8_t> bytes = std::move(program.image);
  // The image was made with room for its header in front of it.
  bytes.insert(bytes.begin(), header.begin(), header.end());
  return bytes;
}

}  // namespace veltron
