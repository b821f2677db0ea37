// PKLITE 1.00 to 1.15 (version words 0100h to 010Fh: small model, without
// extra compression). The load image starts with the loader, entered at
// FFF0h:0100h; the compressed program follows at image offset 1D0h, then,
// where the compressed data ends, the relocation table and the program's
// SS, SP, CS and IP. The loader expands the data to the start of the load
// image, applies the relocations and jumps to the program.
#include <cstddef>

#include "exe/unpack_stream.h"

namespace veltron::unpack_detail {

namespace {

constexpr uint16_t kFirstVersion = 0x0100, kLastVersion = 0x010F;
constexpr size_t kCompressedDataOffset = 0x1D0;

// A prefix code: read bit by bit, first bit highest.
struct PrefixCode {
  uint8_t bits;
  uint8_t code;
  uint8_t value;
};

constexpr uint8_t kLengthFromByte = 0;  // the length is 10 plus the next byte (FFh ends the data)
constexpr PrefixCode kMatchLengths[] = {
    {2, 0b00, 3},   {3, 0b010, 2},  {3, 0b011, kLengthFromByte},
    {3, 0b100, 4},  {3, 0b101, 5},  {4, 0b1100, 6},
    {4, 0b1101, 7}, {4, 0b1110, 8}, {4, 0b1111, 9},
};
constexpr uint8_t kLongLengthBase = 10;
constexpr uint8_t kEndOfData = 0xFF;

// The high byte of a match distance (all but length 2, whose high byte is 0).
constexpr PrefixCode kDistanceHighBytes[] = {
    {1, 0b1, 0},        {4, 0b0000, 1},     {4, 0b0001, 2},     {5, 0b00100, 3},    {5, 0b00101, 4},
    {5, 0b00110, 5},    {5, 0b00111, 6},    {6, 0b010000, 7},   {6, 0b010001, 8},   {6, 0b010010, 9},
    {6, 0b010011, 10},  {6, 0b010100, 11},  {6, 0b010101, 12},  {6, 0b010110, 13},  {7, 0b0101110, 14},
    {7, 0b0101111, 15}, {7, 0b0110000, 16}, {7, 0b0110001, 17}, {7, 0b0110010, 18}, {7, 0b0110011, 19},
    {7, 0b0110100, 20}, {7, 0b0110101, 21}, {7, 0b0110110, 22}, {7, 0b0110111, 23}, {7, 0b0111000, 24},
    {7, 0b0111001, 25}, {7, 0b0111010, 26}, {7, 0b0111011, 27}, {7, 0b0111100, 28}, {7, 0b0111101, 29},
    {7, 0b0111110, 30}, {7, 0b0111111, 31},
};

// Both codes are complete: every bit sequence reaches a value within 7 bits.
template <size_t N>
bool Decode(BitReader& bits, const PrefixCode (&codes)[N], uint8_t& value) {
  unsigned code = 0;
  for (uint8_t length = 1; length <= 7; ++length) {
    unsigned bit = 0;
    if (!bits.Bit(bit)) return false;
    code = code << 1 | bit;
    for (const PrefixCode& row : codes) {
      if (row.bits == length && row.code == code) {
        value = row.value;
        return true;
      }
    }
  }
  return false;
}

// A bit 0 is a literal byte, a bit 1 a match: its length, the high byte of
// its distance, then the distance's low byte.
UnpackError Expand(ByteCursor& in, std::vector<uint8_t>& out) {
  return ExpandStream(in, out, 0, [&](BitReader& bits, bool& end) {
    uint8_t code = 0;
    if (!Decode(bits, kMatchLengths, code)) return UnpackError::Truncated;
    size_t length = code;
    if (code == kLengthFromByte) {
      uint8_t extra = 0;
      if (!in.Byte(extra)) return UnpackError::Truncated;
      end = extra == kEndOfData;
      if (end) return UnpackError::None;
      length = kLongLengthBase + static_cast<size_t>(extra);
    }
    uint8_t high = 0, low = 0;
    if (length != 2 && !Decode(bits, kDistanceHighBytes, high)) return UnpackError::Truncated;
    if (!in.Byte(low)) return UnpackError::Truncated;
    return CopyMatch(out, static_cast<size_t>(high) << 8 | low, length);
  });
}

// Groups of a count byte (0 ends the table), a segment word and that many
// offset words.
UnpackError Relocations(ByteCursor& in, UnpackedProgram& program) {
  for (;;) {
    uint8_t count = 0;
    uint16_t segment = 0;
    if (!in.Byte(count)) return UnpackError::BadRelocations;
    if (count == 0) return UnpackError::None;
    if (!in.Word(segment)) return UnpackError::BadRelocations;
    for (unsigned i = 0; i < count; ++i) {
      uint16_t offset = 0;
      if (!in.Word(offset)) return UnpackError::BadRelocations;
      if (UnpackError e = AddReloc(program, segment, offset); e != UnpackError::None) return e;
    }
  }
}

}  // namespace

UnpackError UnpackPklite(std::span<const uint8_t> file, const PackedLayout& layout, uint16_t version,
                         UnpackedProgram& program) {
  if (version < kFirstVersion || version > kLastVersion) return UnpackError::UnknownVersion;
  const std::span<const uint8_t> image = file.subspan(layout.imageStart, layout.imageEnd - layout.imageStart);
  if (layout.cs != 0xFFF0 || layout.ip != 0x0100 || image.size() <= kCompressedDataOffset)
    return UnpackError::BadHeader;
  ByteCursor in(image, kCompressedDataOffset);
  if (UnpackError e = Expand(in, program.image); e != UnpackError::None) return e;
  if (UnpackError e = Relocations(in, program); e != UnpackError::None) return e;
  if (!in.Word(program.ss) || !in.Word(program.sp) || !in.Word(program.cs) || !in.Word(program.ip))
    return UnpackError::Truncated;
  return UnpackError::None;
}

}  // namespace veltron::unpack_detail
