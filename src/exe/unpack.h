// Unpacking of LZEXE- and PKLITE-compressed DOS programs in memory: the
// program the packer's own loader builds at run time, read from the packed
// file's bytes. Pure: no file access, no text written; every read is checked
// against the bytes given, and the unpacked program is capped at 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "exe/packer.h"

namespace veltron {

// A DOS program fits in the first megabyte.
inline constexpr size_t kMaxUnpackedBytes = size_t{1} << 20;

// Why a packed program could not be unpacked; kUnpackErrorTexts holds the text of each.
enum class UnpackError : uint8_t {
  None,
  NotPacked,       // no LZEXE or PKLITE mark, or not a DOS program
  UnknownVersion,  // a version whose layout we do not know
  BadHeader,       // the DOS header or the packer's own header does not fit the file
  Truncated,       // the compressed data ends before its end mark
  BadData,         // the compressed data refers to bytes before the start
  TooLarge,        // the unpacked program would exceed kMaxUnpackedBytes
  BadRelocations,  // the relocation table is cut short or points outside the first megabyte
  TooManyRelocations,
};

struct UnpackedReloc {
  uint16_t offset;
  uint16_t segment;  // relative to the load image, as in an MZ relocation table
};

// The program as the packer's loader leaves it when it jumps to the entry
// point: its load image (from the start of the image, without PSP), the
// places it relocated, and the registers and memory it runs with.
struct UnpackedProgram {
  std::vector<uint8_t> image;
  std::vector<UnpackedReloc> relocs;    // in the order the loader applies them
  uint16_t ip = 0, cs = 0;              // CS relative to the load image
  uint16_t sp = 0, ss = 0;              // SS relative to the load image
  uint16_t minalloc = 0, maxalloc = 0;  // paragraphs beyond the image
};

struct UnpackResult {
  PackedFormat format = PackedFormat::None;
  uint16_t version = 0;  // LZEXE: 0090h or 0091h; PKLITE: the version word at 28 (1.15: 010Fh)
  UnpackError error = UnpackError::None;
  UnpackedProgram program;  // valid when error is None
};

// Where the decompressors build their output: a caller that unpacks many
// programs keeps one, so that its room is made once and used again. A room
// larger than keptRoom becomes the unpacked image instead of being kept, so
// that callers on many threads do not each hold the largest one.
struct UnpackWorkspace {
  std::vector<uint8_t> room;
  size_t keptRoom = 192 * 1024;
};

// Unpacks the packed DOS program held in file (the whole file's bytes), in
// the workspace given (or one of its own).
UnpackResult Unpack(std::span<const uint8_t> file, UnpackWorkspace* workspace = nullptr);

// The "oh dear, ..." text of an error (empty for None).
std::string_view UnpackErrorText(UnpackError error);

// A plain MZ file that DOS loads as the same program: header with the
// relocation table behind it, then the load image. The program must come from
// Unpack (at most 65535 relocations, image within kMaxUnpackedBytes).
std::vector<uint8_t> BuildMzFile(const UnpackedProgram& program);
// The same made of the program's own image, which it takes.
std::vector<uint8_t> BuildMzFile(UnpackedProgram&& program);

}  // namespace veltron
