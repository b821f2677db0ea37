// PKLITE 1.00 to 1.15, 1.50 and 2.01. The load image starts with the loader,
// entered at FFF0h:0100h; the compressed program follows it, then, where the
// compressed data ends, the relocation table and the program's SS, SP, CS and
// IP. The loader expands the data to the start of the load image, applies the
// relocations and jumps to the program.
//
// The version word at header offset 1Ch: the low 12 bits are the version
// (010Fh is 1.15, 0132h 1.50, 0201h 2.01), 1000h marks extra compression
// (literal bytes XORed with the flag bits left, the relocation table in
// groups of 64 KB), 2000h the large mode (longer matches, with segment marks
// in the data). Where the loader's code is readable it says where the data
// starts and how it is coded, and that must agree with the version word;
// where it is scrambled (extra compression from 1.14 on) the data starts at
// the place PKLITE uses for that version word.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "exe/unpack_stream.h"

namespace veltron::unpack_detail {

namespace {

constexpr uint16_t kVersionBits = 0x0FFF, kExtraCompression = 0x1000, kLargeMode = 0x2000;

// The versions whose data we know how to expand (their low 12 bits).
struct VersionRange {
  uint16_t first, last;
};
constexpr VersionRange kKnownVersions[] = {{0x0100, 0x010F}, {0x0132, 0x0132}, {0x0201, 0x0201}};

// Where the compressed data starts in the load image of the versions whose
// loader keeps it at one place, by the whole version word (flags included).
struct DataPlace {
  uint16_t first, last;
  uint16_t offset;
};
constexpr DataPlace kDataPlaces[] = {
    {0x0100, 0x010F, 0x1D0}, {0x1100, 0x110D, 0x1E0}, {0x110E, 0x110F, 0x200}, {0x2100, 0x210F, 0x290},
    {0x3103, 0x3105, 0x2A0}, {0x310C, 0x310D, 0x290}, {0x310E, 0x310F, 0x2C0},
};

// The loader's code, where it is not scrambled. kAny matches any byte.
constexpr int16_t kAny = -1;
// STD; MOV BX,DS; PUSH BX; ADD BX,imm8 (83h C3h) or ADD BX,imm16 (81h C3h):
// the paragraph of the data from the program's PSP.
constexpr int16_t kDataPointer[] = {0xFD, 0x8C, 0xDB, 0x53};
constexpr uint8_t kAddImm8 = 0x83, kAddImm16 = 0x81, kToBx = 0xC3;
// MOV CL,CS:[BX+table]; CMP CL,base: the length a long match adds to its byte.
constexpr int16_t kLongLengthCompare[] = {0x2E, 0x8A, 0x8F, kAny, kAny, 0x80, 0xF9};
// LODSW; XCHG AX,BP; MOV DL,10h (the next flag word), then the literal copy:
// JC +8; MOVSB, or with extra compression JC +0Bh; LODSB; XOR AL,DL; STOSB.
constexpr int16_t kPlainLiteral[] = {0xAD, 0x95, 0xB2, 0x10, 0x72, 0x08, 0xA4};
constexpr int16_t kXoredLiteral[] = {0xAD, 0x95, 0xB2, 0x10, 0x72, 0x0B, 0xAC, 0x32, 0xC2, 0xAA};
// The loader's code lies in front of its data, within this many bytes.
constexpr size_t kLoaderSearchBytes = 0x400;

// A prefix code: read bit by bit, first bit highest.
struct PrefixCode {
  uint8_t bits;
  uint16_t code;
  uint8_t value;
};
constexpr unsigned kMaxCodeBits = 9;

constexpr uint8_t kLengthFromByte = 0;  // the length is the mode's base plus the next byte
constexpr PrefixCode kSmallLengths[] = {
    {2, 0b00, 3},   {3, 0b010, 2},  {3, 0b011, kLengthFromByte},
    {3, 0b100, 4},  {3, 0b101, 5},  {4, 0b1100, 6},
    {4, 0b1101, 7}, {4, 0b1110, 8}, {4, 0b1111, 9},
};
constexpr PrefixCode kLargeLengths[] = {
    {2, 0b10, 2},         {2, 0b11, 3},         {3, 0b000, 4},        {4, 0b0010, 5},
    {4, 0b0011, 6},       {4, 0b0100, 7},       {5, 0b01010, 8},      {5, 0b01011, 9},
    {5, 0b01100, 10},     {6, 0b011010, 11},    {6, 0b011011, 12},    {6, 0b011100, kLengthFromByte},
    {7, 0b0111010, 13},   {7, 0b0111011, 14},   {7, 0b0111100, 15},   {8, 0b01111010, 16},
    {8, 0b01111011, 17},  {8, 0b01111100, 18},  {9, 0b011111010, 19}, {9, 0b011111011, 20},
    {9, 0b011111100, 21}, {9, 0b011111101, 22}, {9, 0b011111110, 23}, {9, 0b011111111, 24},
};
constexpr uint8_t kSmallLongBase = 10, kLargeLongBase = 25;
constexpr uint8_t kEndOfData = 0xFF;
constexpr uint8_t kSegmentMark = 0xFE;  // large mode: the loader moves its segments on, no bytes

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

// A code looked up two ways: bit by bit, by the bits so far below a leading
// 1 (the code of length n at (1 << n) | code); and at once, by the next
// kMaxCodeBits bits of the stream (the first one lowest), giving the value
// and the length of its code.
constexpr uint16_t kNoCode = 0x100;
struct CodeTable {
  uint16_t byBits[2u << kMaxCodeBits];
  uint8_t value[1u << kMaxCodeBits];
  uint8_t length[1u << kMaxCodeBits];
};
template <size_t N>
constexpr CodeTable TableOf(const PrefixCode (&codes)[N]) {
  CodeTable table{};
  for (uint16_t& v : table.byBits) v = kNoCode;
  for (const PrefixCode& row : codes) table.byBits[(1u << row.bits) | row.code] = row.value;
  for (unsigned bits = 0; bits < (1u << kMaxCodeBits); ++bits) {
    unsigned code = 1;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      code = code << 1 | ((bits >> (length - 1)) & 1u);
      if (table.byBits[code] != kNoCode) {
        table.value[bits] = static_cast<uint8_t>(table.byBits[code]);
        table.length[bits] = static_cast<uint8_t>(length);
        break;
      }
    }
  }
  return table;
}
// Every bit sequence reaches a value within kMaxCodeBits bits.
constexpr bool Complete(const CodeTable& table) {
  for (uint8_t length : table.length)
    if (length == 0) return false;
  return true;
}
constexpr CodeTable kSmallLengthTable = TableOf(kSmallLengths);
constexpr CodeTable kLargeLengthTable = TableOf(kLargeLengths);
constexpr CodeTable kDistanceHighTable = TableOf(kDistanceHighBytes);
static_assert(Complete(kSmallLengthTable) && Complete(kLargeLengthTable) && Complete(kDistanceHighTable));

// A code within the current word is looked up at once.
[[gnu::always_inline]] inline bool Decode(BitReader& bits, const CodeTable& table, uint8_t& value) {
  // The bits beyond the current word read as 0 here: a code that ends
  // within the word is the code whatever follows.
  if (const unsigned next = bits.Peek() & ((1u << kMaxCodeBits) - 1); table.length[next] <= bits.Left()) {
    value = table.value[next];
    bits.Skip(table.length[next]);
    return true;
  }
  unsigned code = 1;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    unsigned bit = 0;
    if (!bits.Bit(bit)) return false;
    code = code << 1 | bit;
    if (const uint16_t v = table.byBits[code]; v != kNoCode) {
      value = static_cast<uint8_t>(v);
      return true;
    }
  }
  return false;
}

// How the data of a version word is coded: the large mode's length code
// and segment marks, extra compression's literals.
struct Mode {
  bool large;
  bool extra;
};

Mode ModeOf(uint16_t version) { return {(version & kLargeMode) != 0, (version & kExtraCompression) != 0}; }
uint8_t LongBaseOf(const Mode& mode) { return mode.large ? kLargeLongBase : kSmallLongBase; }

bool KnownVersion(uint16_t version) {
  if ((version & ~(kVersionBits | kExtraCompression | kLargeMode)) != 0) return false;
  for (const VersionRange& range : kKnownVersions)
    if ((version & kVersionBits) >= range.first && (version & kVersionBits) <= range.last) return true;
  return false;
}

// The first place in bytes[from, to) where pattern matches; kNotFound if none.
constexpr size_t kNotFound = SIZE_MAX;
template <size_t N>
size_t Find(std::span<const uint8_t> bytes, size_t from, size_t to, const int16_t (&pattern)[N]) {
  for (size_t at = from; at + N <= to && at + N <= bytes.size(); ++at) {
    bool match = true;
    for (size_t i = 0; i < N && match; ++i) match = pattern[i] == kAny || bytes[at + i] == pattern[i];
    if (match) return at;
  }
  return kNotFound;
}

// What the loader's code says, where it can be read.
struct LoaderFacts {
  std::optional<int64_t> dataAt;  // image offset of the compressed data
  size_t code = 0;                // where the decompressor's code starts (the data pointer)
  std::optional<uint8_t> longBase;
  std::optional<bool> extra;  // which literal copy the loader has
};

LoaderFacts ReadLoader(std::span<const uint8_t> image) {
  LoaderFacts facts;
  const size_t end = std::min(image.size(), kLoaderSearchBytes);
  const size_t pointer = Find(image, 0, end, kDataPointer);
  if (pointer == kNotFound || pointer + std::size(kDataPointer) + 4 > image.size()) return facts;
  const uint8_t* add = image.data() + pointer + std::size(kDataPointer);
  if (add[1] != kToBx) return facts;
  facts.code = pointer;
  // The loader runs at offset 100h of the PSP's segment; the image starts 10h paragraphs on.
  if (add[0] == kAddImm8)
    facts.dataAt = static_cast<int64_t>(static_cast<int8_t>(add[2])) * 16 - 0x100;
  else if (add[0] == kAddImm16)
    facts.dataAt = static_cast<int64_t>(add[2] | add[3] << 8) * 16 - 0x100;
  else
    return facts;
  const size_t codeEnd = *facts.dataAt > 0 ? std::min(static_cast<size_t>(*facts.dataAt), image.size()) : 0;
  if (const size_t at = Find(image, pointer, codeEnd, kLongLengthCompare); at != kNotFound)
    facts.longBase = image[at + std::size(kLongLengthCompare)];
  if (Find(image, pointer, codeEnd, kXoredLiteral) != kNotFound)
    facts.extra = true;
  else if (Find(image, pointer, codeEnd, kPlainLiteral) != kNotFound)
    facts.extra = false;
  return facts;
}

// A bit 0 is a literal byte, a bit 1 a match: its length, the high byte of
// its distance, then the distance's low byte. One instance per mode, so
// that its tables are constants of the loop.
template <bool kLarge, bool kExtra>
UnpackError ExpandIn(ByteCursor& in, std::vector<uint8_t>& out, UnpackWorkspace& workspace) {
  const auto match = [](BitReader& bits, ByteCursor& data, Expansion& output, bool& end) {
    uint8_t code = 0;
    if (!Decode(bits, kLarge ? kLargeLengthTable : kSmallLengthTable, code)) return UnpackError::Truncated;
    size_t length = code;
    if (code == kLengthFromByte) {
      uint8_t extra = 0;
      if (!data.Byte(extra)) return UnpackError::Truncated;
      end = extra == kEndOfData;
      if (end || (kLarge && extra == kSegmentMark)) return UnpackError::None;
      length = (kLarge ? kLargeLongBase : kSmallLongBase) + static_cast<size_t>(extra);
    }
    uint8_t high = 0, low = 0;
    if (length != 2 && !Decode(bits, kDistanceHighTable, high)) return UnpackError::Truncated;
    if (!data.Byte(low)) return UnpackError::Truncated;
    return output.Match(static_cast<size_t>(high) << 8 | low, length);
  };
  return ExpandStream(in, out, workspace, 0, match, kExtra ? LiteralForm::XorBitsLeft : LiteralForm::Plain);
}

UnpackError Expand(ByteCursor& in, std::vector<uint8_t>& out, UnpackWorkspace& workspace, const Mode& mode) {
  if (mode.large) return mode.extra ? ExpandIn<true, true>(in, out, workspace) : ExpandIn<true, false>(in, out, workspace);
  return mode.extra ? ExpandIn<false, true>(in, out, workspace) : ExpandIn<false, false>(in, out, workspace);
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

// Extra compression: groups of a count word (FFFFh ends the table) and that
// many offset words, the first group in segment 0; after each group with
// places the segment moves on by 0FFFh (the loader takes a count of 0 as
// a group of none and stays).
constexpr uint16_t kEndOfGroups = 0xFFFF;
constexpr uint32_t kGroupStep = 0x0FFF;
UnpackError GroupedRelocations(ByteCursor& in, UnpackedProgram& program) {
  uint32_t segment = 0;
  for (;;) {
    uint16_t count = 0;
    if (!in.Word(count)) return UnpackError::BadRelocations;
    if (count == kEndOfGroups) return UnpackError::None;
    if (count == 0) continue;
    for (unsigned i = 0; i < count; ++i) {
      uint16_t offset = 0;
      if (!in.Word(offset)) return UnpackError::BadRelocations;
      if (UnpackError e = AddReloc(program, segment, offset); e != UnpackError::None) return e;
    }
    segment += kGroupStep;
  }
}

}  // namespace

UnpackError UnpackPklite(std::span<const uint8_t> file, const PackedLayout& layout, uint16_t version,
                         UnpackedProgram& program) {
  if (!KnownVersion(version)) return UnpackError::UnknownVersion;
  if (layout.cs != 0xFFF0 || layout.ip != 0x0100) return UnpackError::BadHeader;
  const std::span<const uint8_t> image = file.subspan(layout.imageStart, layout.imageEnd - layout.imageStart);
  const Mode mode = ModeOf(version);

  int64_t dataAt = -1;
  if (const LoaderFacts facts = ReadLoader(image); facts.dataAt) {
    dataAt = *facts.dataAt;
    if (dataAt <= static_cast<int64_t>(facts.code) || static_cast<uint64_t>(dataAt) >= image.size())
      return UnpackError::BadHeader;
    // A loader we can read must be one we know, coding as its version word says.
    if (facts.longBase != LongBaseOf(mode) || facts.extra != mode.extra) return UnpackError::UnknownVersion;
  } else {
    for (const DataPlace& place : kDataPlaces)
      if (version >= place.first && version <= place.last) dataAt = place.offset;
    if (dataAt < 0) return UnpackError::UnknownVersion;
    if (static_cast<uint64_t>(dataAt) >= image.size()) return UnpackError::BadHeader;
  }

  ByteCursor in(image, static_cast<size_t>(dataAt));
  if (UnpackError e = Expand(in, program.image, *layout.workspace, mode); e != UnpackError::None) return e;
  if (UnpackError e = mode.extra ? GroupedRelocations(in, program) : Relocations(in, program); e != UnpackError::None)
    return e;
  if (!in.Word(program.ss) || !in.Word(program.sp) || !in.Word(program.cs) || !in.Word(program.ip))
    return UnpackError::Truncated;
  return UnpackError::None;
}

}  // namespace veltron::unpack_detail
