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

// The value of each code by its length and bits, or kNoCode.
constexpr uint16_t kNoCode = 0x100;
struct CodeTable {
  uint16_t value[8][128];
};
template <size_t N>
constexpr CodeTable TableOf(const PrefixCode (&codes)[N]) {
  CodeTable table{};
  for (auto& row : table.value)
    for (uint16_t& v : row) v = kNoCode;
  for (const PrefixCode& row : codes) table.value[row.bits][row.code] = row.value;
  return table;
}
constexpr CodeTable kMatchLengthTable = TableOf(kMatchLengths);
constexpr CodeTable kDistanceHighTable = TableOf(kDistanceHighBytes);

// The same by the next 7 bits of the stream (the first one lowest): the value
// and how many of the bits its code takes.
struct PeekTable {
  uint8_t value[128];
  uint8_t length[128];
};
constexpr PeekTable PeekTableOf(const CodeTable& table) {
  PeekTable peek{};
  for (unsigned bits = 0; bits < 128; ++bits) {
    unsigned code = 0;
    for (unsigned length = 1; length <= 7; ++length) {
      code = code << 1 | ((bits >> (length - 1)) & 1u);
      if (table.value[length][code] != kNoCode) {
        peek.value[bits] = static_cast<uint8_t>(table.value[length][code]);
        peek.length[bits] = static_cast<uint8_t>(length);
        break;
      }
    }
  }
  return peek;
}
constexpr PeekTable kMatchLengthPeek = PeekTableOf(kMatchLengthTable);
constexpr PeekTable kDistanceHighPeek = PeekTableOf(kDistanceHighTable);

// Both codes are complete: every bit sequence reaches a value within 7 bits.
// A code within the current word is looked up at once.
[[gnu::always_inline]] inline bool Decode(BitReader& bits, const CodeTable& table, const PeekTable& peek, uint8_t& value) {
  // The bits beyond the current word read as 0 here: a code that ends
  // within the word is the code whatever follows.
  if (const unsigned next = bits.Peek() & 0x7F; peek.length[next] <= bits.Left()) {
    value = peek.value[next];
    bits.Skip(peek.length[next]);
    return true;
  }
  unsigned code = 0;
  for (uint8_t length = 1; length <= 7; ++length) {
    unsigned bit = 0;
    if (!bits.Bit(bit)) return false;
    code = code << 1 | bit;
    if (const uint16_t v = table.value[length][code]; v != kNoCode) {
      value = static_cast<uint8_t>(v);
      return true;
    }
  }
  return false;
}

// A bit 0 is a literal byte, a bit 1 a match: its length, the high byte of
// its distance, then the distance's low byte.
UnpackError Expand(ByteCursor& in, std::vector<uint8_t>& out) {
  return ExpandStream(in, out, 0, [](BitReader& bits, ByteCursor& data, Expansion& output, bool& end) {
    uint8_t code = 0;
    if (!Decode(bits, kMatchLengthTable, kMatchLengthPeek, code)) return UnpackError::Truncated;
    size_t length = code;
    if (code == kLengthFromByte) {
      uint8_t extra = 0;
      if (!data.Byte(extra)) return UnpackError::Truncated;
      end = extra == kEndOfData;
      if (end) return UnpackError::None;
      length = kLongLengthBase + static_cast<size_t>(extra);
    }
    uint8_t high = 0, low = 0;
    if (length != 2 && !Decode(bits, kDistanceHighTable, kDistanceHighPeek, high)) return UnpackError::Truncated;
    if (!data.Byte(low)) return UnpackError::Truncated;
    return output.Match(static_cast<size_t>(high) << 8 | low, length);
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
