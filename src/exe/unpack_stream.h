// Bounded readers shared by the decompressors (exe/unpack.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // The next count bytes, taken; nullptr (nothing taken) when fewer are there.
  const uint8_t* Take(size_t count) {
    if (count > Remaining()) return nullptr;
    const uint8_t* at = bytes_.data() + position_;
    position_ += count;
    return at;
  }
  size_t Remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }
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
  // The bits left in the current word, and those bits (next one lowest):
  // a look ahead that needs no fetch.
  unsigned Left() const { return ok_ ? left_ : 0; }
  unsigned Peek() const { return bits_; }
  // Takes count bits of the current word (count at most Left()).
  void Skip(unsigned count) {
    bits_ = static_cast<uint16_t>(bits_ >> count);
    left_ -= count;
    if (left_ == 0) {
      left_ = 16;
      ok_ = cursor_.Word(bits_);
    }
  }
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

// The output of a decompressor: built in a room of the caller's that grows
// as the output does, up to the 1 MiB cap, and is handed over as the image
// at the end (see MoveTo). Every write is checked
// against the cap, every match against what is there.
class Expansion {
  static constexpr size_t kWord = 8;
  static constexpr size_t kFirstRoom = 64 * 1024;
  // The header fields and a relocation table of 4096 entries (a longer one
  // makes its room when the header is put in front).
  static constexpr size_t kHeaderRoom = 0x20 + 4 * 4096;

 public:
  Expansion(const std::vector<uint8_t>& start, UnpackWorkspace& workspace)
      : room_(workspace.room), keptRoom_(workspace.keptRoom), size_(std::min(start.size(), kMaxUnpackedBytes)) {
    Reserve(std::max(kFirstRoom, 2 * size_));
    std::copy_n(start.begin(), size_, data_);
  }
  UnpackError Literals(const uint8_t* values, size_t count) {
    if (!Room(count)) return UnpackError::TooLarge;
    std::memcpy(data_ + size_, values, count);
    size_ += count;
    return UnpackError::None;
  }
  // Literals stored XORed with a key that falls by one from byte to byte.
  UnpackError XoredLiterals(const uint8_t* values, size_t count, unsigned firstKey) {
    if (!Room(count)) return UnpackError::TooLarge;
    for (size_t i = 0; i < count; ++i) data_[size_ + i] = static_cast<uint8_t>(values[i] ^ (firstKey - i));
    size_ += count;
    return UnpackError::None;
  }
  UnpackError Literal(uint8_t value) {
    if (!Room(1)) return UnpackError::TooLarge;
    data_[size_++] = value;
    return UnpackError::None;
  }
  // The bytes of a match, distance back from the end; an overlap repeats.
  UnpackError Match(size_t distance, size_t length) {
    if (distance == 0 || distance > size_) return UnpackError::BadData;
    if (!Room(length)) return UnpackError::TooLarge;
    uint8_t* to = data_ + size_;
    const uint8_t* from = to - distance;
    size_ += length;
    // A short match from 8 bytes back or more: two words of 8 bytes, each
    // from bytes already there (the room reaches two words behind its end).
    if (length <= 2 * kWord && distance >= kWord) {
      std::memcpy(to, from, kWord);
      std::memcpy(to + kWord, from + kWord, kWord);
      return UnpackError::None;
    }
    // The bytes repeat with the period distance: each piece copied doubles
    // the stretch that can be copied next without overlap.
    while (length > 0) {
      const size_t piece = std::min(static_cast<size_t>(to - from), length);
      std::memcpy(to, from, piece);
      to += piece;
      length -= piece;
    }
    return UnpackError::None;
  }
  // The image, with room behind it for the header of its MZ file (put in
  // front, it moves the image on). A room the workspace keeps (see
  // UnpackWorkspace) stays the caller's for the next unpacking and the image
  // is a copy; a larger one becomes the image itself, so that no thread
  // holds a large room and a copy of it at once.
  void MoveTo(std::vector<uint8_t>& out) {
    if (room_.capacity() <= keptRoom_) {
      out.reserve(size_ + kHeaderRoom);
      out.assign(data_, data_ + size_);
      return;
    }
    room_.resize(size_);
    out.swap(room_);
    room_.clear();
    room_.shrink_to_fit();
    data_ = nullptr;
    size_ = 0;
  }

 private:
  // Whether count more bytes fit under the cap, the room grown for them.
  bool Room(size_t count) { return count <= usable_ - size_ || Grow(count); }
  [[gnu::noinline]] bool Grow(size_t count) {
    if (count > kMaxUnpackedBytes - size_) return false;
    Reserve(std::min(kMaxUnpackedBytes, std::max(usable_ + usable_ / 4, size_ + count)));
    return true;
  }
  // Room for bytes, and for the two words a short match may write behind them.
  void Reserve(size_t bytes) {
    if (room_.capacity() < bytes + 2 * kWord + kHeaderRoom) room_.reserve(bytes + 2 * kWord + kHeaderRoom);
    if (room_.size() < bytes + 2 * kWord) room_.resize(bytes + 2 * kWord);
    data_ = room_.data();
    usable_ = room_.size() - 2 * kWord;
  }
  std::vector<uint8_t>& room_;
  const size_t keptRoom_;
  uint8_t* data_ = nullptr;
  size_t usable_ = 0;
  size_t size_;
};

// How a literal byte is stored: as it is, or (PKLITE's extra compression)
// XORed with the number of flag bits left in the current word once its own
// flag is taken (16 when that flag was the word's last).
enum class LiteralForm : uint8_t { Plain, XorBitsLeft };

// The loop both packers share: a flag bit chooses a literal byte (stored in
// form), or else match(bits, in, output, end) reads a match and copies it, or
// sets end at the end mark. in is left behind the data, out holds what was
// expanded; the workspace's room is where it was built.
template <typename Match>
UnpackError ExpandStream(ByteCursor& in, std::vector<uint8_t>& out, UnpackWorkspace& workspace, unsigned literalFlag,
                         Match&& match, LiteralForm form = LiteralForm::Plain) {
  ByteCursor data = in;  // a copy of its own, so that it stays in registers
  Expansion output(out, workspace);
  UnpackError result = UnpackError::None;
  BitReader bits(data);
  if (!bits.ok()) result = UnpackError::Truncated;
  while (result == UnpackError::None) {
    // A run of literal flags in the current word, short of its last bit
    // (whose word is fetched before its byte), is taken at once.
    if (const unsigned left = bits.Left(); left > 2) {
      const unsigned flags = (literalFlag != 0 ? bits.Peek() : ~bits.Peek()) & ((1u << (left - 1)) - 1);
      const unsigned run = static_cast<unsigned>(std::countr_one(flags));
      if (run > 1) {
        if (const uint8_t* bytes = data.Take(run); bytes != nullptr) {
          result =
              form == LiteralForm::Plain ? output.Literals(bytes, run) : output.XoredLiterals(bytes, run, left - 1);
          bits.Skip(run);
          continue;
        }
      }
    }
    unsigned bit = 0;
    if (!bits.Bit(bit)) {
      result = UnpackError::Truncated;
    } else if (bit == literalFlag) {
      const unsigned key = form == LiteralForm::XorBitsLeft ? bits.Left() : 0;
      uint8_t stored = 0;
      result = data.Byte(stored) ? output.Literal(static_cast<uint8_t>(stored ^ key)) : UnpackError::Truncated;
    } else {
      bool end = false;
      result = match(bits, data, output, end);
      if (end && result == UnpackError::None) break;
    }
  }
  in = data;
  if (result == UnpackError::None) output.MoveTo(out);
  return result;
}

// The packed program's DOS header fields the decompressors need.
struct PackedLayout {
  size_t imageStart = 0;  // file offset of the load image
  size_t imageEnd = 0;    // file offset behind it (at most the file size)
  uint16_t cs = 0, ip = 0, minalloc = 0, maxalloc = 0;
  uint8_t mark[64] = {};
  UnpackWorkspace* workspace = nullptr;  // where the decompressor builds its output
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
