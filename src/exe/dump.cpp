#include "exe/dump.h"

#include <string>
#include <vector>

#include "exe/address.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr int32_t kBytesPerLine = 16;
// A dump that ended with a full line is closed by a line of this many blanks.
constexpr int kClosingBlanks = 56;

bool Printable(uint8_t b) { return b >= 0x20 && b <= 0x7F; }

}  // namespace

void DumpBytes(Examination& e, int32_t start, int32_t count, char column, TextSink& out) {
  if (count < 0) return;
  // The logical column comes from the first byte's classification only; a
  // classification whose own reads fail leaves the dump unwritten.
  const bool logical = column == kLogicalAddressColumn;
  Classification first;
  if (logical) {
    first = ClassifyAddress(e, start);
    if (first.readFailed) return;
  }

  // The seek starts a fresh error state, so an error left by an earlier read
  // does not suppress the dump.
  e.reader.Seek(static_cast<uint32_t>(start));
  if (e.reader.error != 0) return;

  // The bytes from the first one that is not there on show as hashes.
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  const size_t held = e.reader.ReadBytes(bytes.data(), bytes.size());
  std::string characters;
  for (int32_t i = 0; i < count; ++i) {
    if (i % kBytesPerLine == 0) {
      characters.assign(1, ' ');
      if (logical) {
        out.Text(FormatLogicalAddress(
            *e.program, first.segment, static_cast<int32_t>(static_cast<uint32_t>(first.offset) + static_cast<uint32_t>(i))));
      } else {
        out.Text(Hex8(static_cast<uint32_t>(start) + static_cast<uint32_t>(i)));
      }
      out.Char(' ');
    }
    const uint8_t b = bytes[static_cast<size_t>(i)];
    if (static_cast<size_t>(i) >= held) {
      out.Text(" ##");
      characters += '#';
    } else {
      out.Char(' ');
      out.Text(Hex2(b));
      characters += Printable(b) ? static_cast<char>(b) : '.';
    }
    if (i % kBytesPerLine == kBytesPerLine - 1) {
      out.DosText(characters);
      out.EndLine();
      characters.clear();
    }
  }

  const int32_t rest = count % kBytesPerLine;
  if (rest != 0) {
    out.Text(std::string(static_cast<size_t>(3 * (kBytesPerLine - rest)), ' '));
    out.DosText(characters);
  } else {
    out.Text(std::string(kClosingBlanks, ' '));
  }
  out.EndLine();
}

}  // namespace veltron
