// Bounded readers shared by the decompressors (exe/unpack.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "exe/unpack.h"

namespace veltron::unpack_detail {

// Reads bytes and little-endian words from a span; a read past its end fails
// and leaves the value 0.
class ByteCursor {
 public:
  ByteCursor(std::span<const uint8_t> bytes, size_t position) : bytes_(bytes), position_(position) {}
  bool Byte(uint8_t& value) {
    value = 0;
    if (position_ >= bytes_.size()) return false;
    value = bytes_[position_++];
    return true;
  }
  bool Word(uint16_t& value) {
    value = 0;
    if (position_ > bytes_.size() || bytes_.size() - position_ < 2) return false;
    value = static_cast<uint16_t>(bytes_[position_] | bytes_[position_ + 1] << 8);
    position_ += 2;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_;
};

// The bit stream both packers interleave with their data bytes: 16-bit words,
// lowest bit first. The next word is fetched as soon as the 16th bit of a word
// is taken, before any data byte that follows, as both loaders do.
class BitReader {
 public:
  explicit BitReader(ByteCursor& cursor) : cursor_(cursor) { ok_ = cursor_.Word(bits_); }
  bool ok() const { return ok_; }
  bool Bit(unsigned& bit) {
    if (!ok_) return false;
    bit = bits_ & 1u;
    bits_ = static_cast<uint16_t>(bits_ >> 1);
    if (--left_ == 0) {
      left_ = 16;
      ok_ = cursor_.Word(bits_);
    }
    return true;
  }

 private:
  ByteCursor& cursor_;
  uint16_t bits_ = 0;
  unsigned left_ = 16;
  bool ok_ = false;
};

// Appends the bytes of a match (distance back from the end, overlapping
// copies repeat) within the 1 MiB cap.
inline UnpackError CopyMatch(std::vector<uint8_t>& out, size_t distance, size_t length) {
  if (distance == 0 || distance > out.size()) return UnpackError::BadData;
  if (length > kMaxUnpackedBytes - out.size()) return UnpackError::TooLarge;
  for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  return UnpackError::None;
}

inline UnpackError AppendLiteral(std::vector<uint8_t>& out, uint8_t value) {
  if (out.size() >= kMaxUnpackedBytes) return UnpackError::TooLarge;
  out.push_back(value);
  return UnpackError::None;
}

// The loop both packers share: a flag bit chooses a literal byte, or else
// match(bits, end) reads a match and copies it, or sets end at the end mark.
template <typename Match>
UnpackError ExpandStream(ByteCursor& in, std::vector<uint8_t>& out, unsigned literalFlag, Match&& match) {
  BitReader bits(in);
  if (!bits.ok()) return UnpackError::Truncated;
  for (;;) {
    unsigned bit = 0;
    if (!bits.Bit(bit)) return UnpackError::Truncated;
    if (bit == literalFlag) {
      uint8_t value = 0;
      if (!in.Byte(value)) return UnpackError::Truncated;
      if (UnpackError e = AppendLiteral(out, value); e != UnpackError::None) return e;
      continue;
    }
    bool end = false;
    if (UnpackError e = match(bits, end); e != UnpackError::None) return e;
    if (end) return UnpackError::None;
  }
}

// The packed program's DOS header fields the decompressors need.
struct PackedLayout {
  size_t imageStart = 0;  // file offset of the load image
  size_t imageEnd = 0;    // file offset behind it (at most the file size)
  uint16_t cs = 0, ip = 0, minalloc = 0, maxalloc = 0;
  uint8_t mark[64] = {};
};

UnpackError UnpackLzexe(std::span<const uint8_t> file, const PackedLayout& layout, bool version090,
                        UnpackedProgram& program);
UnpackError UnpackPklite(std::span<const uint8_t> file, const PackedLayout& layout, uint16_t version,
                         UnpackedProgram& program);

// Adds a relocation at a linear image address (segment normalised as given).
inline UnpackError AddReloc(UnpackedProgram& program, uint32_t segment, uint32_t offset) {
  if (segment > 0xFFFF || offset > 0xFFFF || segment * 16 + offset >= kMaxUnpackedBytes)
    return UnpackError::BadRelocations;
  if (program.relocs.size() >= 0xFFFF) return UnpackError::TooManyRelocations;
  program.relocs.push_back({static_cast<uint16_t>(offset), static_cast<uint16_t>(segment)});
  return UnpackError::None;
}

}  // namespace veltron::unpack_detail
