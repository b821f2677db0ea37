// LZEXE 0.90 and 0.91. The packed load image holds the compressed program,
// then, at the entry segment, the loader: a table of the program's
// registers and sizes, the loader's code, and the compressed relocation
// table. The loader moves itself and the data up in memory, expands the data
// to the start of the load image, applies the relocations and jumps to the
// program with its stack set.
#include <algorithm>
#include <iterator>

#include "exe/unpack_stream.h"
#include "support/format.h"

namespace veltron::unpack_detail {

namespace {

// The loader's table at offset 0 of its segment.
constexpr size_t kLoaderIp = 0x00, kLoaderCs = 0x02, kLoaderSp = 0x04, kLoaderSs = 0x06;
constexpr size_t kLoaderDataParagraphs = 0x08;  // compressed data, ending at the loader segment
constexpr size_t kLoaderBytes = 0x0C;           // loader code and relocation table
constexpr size_t kLoaderTable = 0x0E;
// Where each version's relocation table begins in the loader segment,
// unless the loader's own code says otherwise (0.91e is one byte longer).
constexpr size_t kRelocTable090 = 0x19D;
constexpr size_t kRelocTable091 = 0x158;
// The loader points at the table with PUSH CS; POP DS; MOV SI,table.
constexpr uint8_t kTablePointer[] = {0x0E, 0x1F, 0xBE};

// The compressed data: a bit 1 is a literal byte; 0 then 0, two bits of
// length (2 to 5) and a byte of distance (1 to 256); 0 then 1, a word with a
// 13-bit distance (1 to 8192) and a 3-bit length (3 to 9), or 0 there and a
// byte: 0 ends the data, 1 marks a segment change of the loader (no bytes),
// others give the length less one (3 to 256).
UnpackError Expand(ByteCursor& in, std::vector<uint8_t>& out, UnpackWorkspace& workspace) {
  return ExpandStream(in, out, workspace, 1, [](BitReader& bits, ByteCursor& data, Expansion& output, bool& end) {
    unsigned form = 0;
    if (!bits.Bit(form)) return UnpackError::Truncated;
    size_t length = 0, distance = 0;
    if (form == 0) {
      unsigned high = 0, low = 0;
      if (!bits.Bit(high) || !bits.Bit(low)) return UnpackError::Truncated;
      uint8_t back = 0;
      if (!data.Byte(back)) return UnpackError::Truncated;
      length = (high << 1 | low) + 2;
      distance = 0x100 - back;
    } else {
      uint16_t word = 0;
      if (!data.Word(word)) return UnpackError::Truncated;
      distance = 0x2000 - ((word & 0x00FF) | ((word >> 3) & 0x1F00));
      length = (word >> 8) & 0x07;
      if (length != 0) {
        length += 2;
      } else {
        uint8_t extra = 0;
        if (!data.Byte(extra)) return UnpackError::Truncated;
        end = extra == 0;
        if (extra <= 1) return UnpackError::None;
        length = static_cast<size_t>(extra) + 1;
      }
    }
    return output.Match(distance, length);
  });
}

// 0.90: for each of the 16 segments 0000h, 1000h, ... F000h a word count and
// that many offset words.
UnpackError Relocations090(ByteCursor& table, UnpackedProgram& program) {
  for (uint32_t group = 0; group < 16; ++group) {
    uint16_t count = 0;
    if (!table.Word(count)) return UnpackError::BadRelocations;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t offset = 0;
      if (!table.Word(offset)) return UnpackError::BadRelocations;
      if (UnpackError e = AddReloc(program, group * 0x1000, offset); e != UnpackError::None) return e;
    }
  }
  return UnpackError::None;
}

// 0.91: distances from the previous place, segment normalised after each:
// a byte 1 to 255, or 0 and a word: 0 moves the segment on by 0FFFh, 1 ends
// the table, others are the distance.
UnpackError Relocations091(ByteCursor& table, UnpackedProgram& program) {
  uint32_t segment = 0, offset = 0;
  for (;;) {
    uint8_t step = 0;
    if (!table.Byte(step)) return UnpackError::BadRelocations;
    uint32_t distance = step;
    if (step == 0) {
      uint16_t word = 0;
      if (!table.Word(word)) return UnpackError::BadRelocations;
      if (word == 1) return UnpackError::None;
      if (word == 0) {
        segment += 0x0FFF;
        if (segment > 0xFFFF) return UnpackError::BadRelocations;
        continue;
      }
      distance = word;
    }
    offset = (offset + distance) & 0xFFFF;  // the loader adds in a 16-bit register
    segment += offset >> 4;
    offset &= 0x0F;
    if (UnpackError e = AddReloc(program, segment, offset); e != UnpackError::None) return e;
  }
}

// The table offset the loader's code loads, or the version's usual one.
size_t RelocTableStart(const uint8_t* loader, size_t loaderBytes, size_t usual) {
  const size_t end = std::min(loaderBytes, usual + 2);
  for (size_t at = kLoaderTable; at + sizeof kTablePointer + 2 <= end; ++at) {
    if (std::equal(std::begin(kTablePointer), std::end(kTablePointer), loader + at)) {
      const size_t table = LittleWord(loader, static_cast<int>(at + sizeof kTablePointer));
      if (table > at && table <= loaderBytes) return table;
    }
  }
  return usual;
}

}  // namespace

UnpackError UnpackLzexe(std::span<const uint8_t> file, const PackedLayout& layout, bool version090,
                        UnpackedProgram& program) {
  const std::span<const uint8_t> image = file.subspan(layout.imageStart, layout.imageEnd - layout.imageStart);
  const size_t loader = static_cast<size_t>(layout.cs) * 16;
  if (loader > image.size() || image.size() - loader < kLoaderTable) return UnpackError::BadHeader;
  const uint8_t* table = image.data() + loader;
  const size_t dataBytes = static_cast<size_t>(LittleWord(table, kLoaderDataParagraphs)) * 16;
  const size_t loaderBytes = LittleWord(table, kLoaderBytes);
  if (dataBytes > loader || loaderBytes < kLoaderTable || loaderBytes > image.size() - loader)
    return UnpackError::BadHeader;
  const size_t relocStart = RelocTableStart(table, loaderBytes, version090 ? kRelocTable090 : kRelocTable091);
  if (loaderBytes < relocStart) return UnpackError::BadHeader;

  ByteCursor data(image.first(loader), loader - dataBytes);
  if (UnpackError e = Expand(data, program.image, *layout.workspace); e != UnpackError::None) return e;

  ByteCursor relocs(image.subspan(loader, loaderBytes), relocStart);
  if (UnpackError e = version090 ? Relocations090(relocs, program) : Relocations091(relocs, program);
      e != UnpackError::None)
    return e;
  program.ip = LittleWord(table, kLoaderIp);
  program.cs = LittleWord(table, kLoaderCs);
  program.sp = LittleWord(table, kLoaderSp);
  program.ss = LittleWord(table, kLoaderSs);
  return UnpackError::None;
}

}  // namespace veltron::unpack_detail
