#include "monitor/unassemble.h"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "disasm/disasm.h"
#include "exe/exthdr.h"
#include "exe/nereloc.h"
#include "monitor/keys.h"
#include "monitor/monitor.h"
#include "console/console.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr int kPageBytes = 256;
constexpr int kPageLines = 10;
constexpr int kDataLineBytes = 8;
constexpr int kByteColumns = 9;
// PgUp on a data page goes this far back from the end of the page.
constexpr int32_t kDataPageBack = 160;
// The back-scan decodes from this far in front of the page.
constexpr int32_t kBackScanBytes = 192;
constexpr size_t kBackScanLines = 10;

constexpr const char* kStartOfFile = "Start of File";
constexpr const char* kBeyondFileSize = "address beyond filesize";

// Labels of the data lines, in the order of AddressRegion.
constexpr const char* kRegionLabels[] = {
    "",          // Code16
    "",          // Code32
    " DATA   ",  // DataRegion
    "EXEhead ",  // ExeHeaderRegion
    "NE-Head ",  // NeHeaderRegion
    "PE-Head ",  // PeHeaderRegion
    "Reloctab",  // RelocRecordsRegion
    "Unused  ",  // UnusedRegion
    "#Relocs ",  // RelocCountRegion
    "Beyond  ",  // BeyondRegion
};

using PageBuffer = std::array<uint8_t, kPageBytes>;

bool IsCode(AddressRegion region) {
  return region == AddressRegion::Code16 || region == AddressRegion::Code32;
}

// Whether the byte at the distance from address lies in another segment or
// region than the line being built; the current segment stays as it is.
bool CrossesBoundary(MonitorState& m, int32_t address, int32_t distance, AddressRegion lineRegion) {
  const Classification c = ClassifyAddress(m.exam(), AdvanceAddress(address, distance));
  return c.segment != m.run.currentSegment || c.region != lineRegion;
}

void ReadPage(MonitorState& m, int32_t address, PageBuffer& buffer) {
  m.exam().reader.Seek(static_cast<uint32_t>(address));
  m.exam().reader.ReadBytes(buffer.data(), buffer.size());
}

// The start of the page in front of pageStart: decoded from 192 bytes
// before it, so that the new page ends with the instruction that reaches or
// crosses the old page's start.
int32_t BackScan(MonitorState& m, int32_t pageStart, DisasmOptions options) {
  const int32_t scanStart = pageStart > kBackScanBytes ? pageStart - kBackScanBytes : 0;
  PageBuffer buffer{};
  ReadPage(m, scanStart, buffer);
  std::vector<int32_t> starts;
  std::string text;
  int32_t p = scanStart;
  do {
    starts.push_back(p);
    size_t length = 1;
    DisassembleInstruction(static_cast<uint32_t>(p), buffer, static_cast<size_t>(p - scanStart), options,
                           text, length);
    p += static_cast<int32_t>(length);
  } while (p < pageStart);
  const int32_t address =
      starts.size() >= kBackScanLines ? starts[starts.size() - kBackScanLines] : scanStart;
  m.run.currentSegment = ClassifyAddress(m.exam(), address).segment;
  return address;
}

// The targets of the NE relocation records whose site is an FFFFh word of
// the instruction: " [module.procedure:offset]".
void WriteFixupNotes(MonitorState& m, const PageBuffer& buffer, int used, int32_t n, int32_t offset) {
  for (int32_t j = 0; j < n; ++j) {
    const int at = used + j;
    if (at + 1 >= kPageBytes || buffer[static_cast<size_t>(at)] != 0xFF ||
        buffer[static_cast<size_t>(at + 1)] != 0xFF) {
      continue;
    }
    NeRelocRecord record{};
    uint32_t position = 0;
    int16_t error = 0;
    const uint32_t site = static_cast<uint32_t>(offset) + static_cast<uint32_t>(j);
    if (!LookupSegmentReloc(m.exam(), m.run.currentSegment, site, record, position, error)) continue;
    // A found record was read whole, so only the resolution's own error counts.
    const RelocTarget reached = ResolveRelocRecord(m.exam(), record);
    if (reached.error > 0) continue;
    WriteText(" [");
    WriteFileText(reached.text);
    WriteText(":" + Hex4(reached.offset) + "]");
  }
}

}  // namespace

const char* RegionLabel(AddressRegion region) { return kRegionLabels[static_cast<int>(region)]; }

void UnassembleView(MonitorState& m, int32_t& address, char& command) {
  Reader& reader = m.exam().reader;
  uint16_t& currentSegment = m.run.currentSegment;
  PageBuffer buffer{};
  DisasmOptions lastCodeOptions = disasmCode16Options;
  for (;;) {
    StartViewAtTop();
    EndLine();
    if (address == 0) {
      WriteText(kStartOfFile);
      EndLine();
    }
    reader.Seek(static_cast<uint32_t>(address));
    if (reader.error != 0) {
      WriteText(kBeyondFileSize);
      EndLine();
    }
    ReadPage(m, address, buffer);
    const int32_t pageStart = address;
    int used = 0;
    bool lastLineData = false;

    // A page whose lines have used up its buffer ends early.
    for (int line = 0; line < kPageLines && used < kPageBytes; ++line) {
      const Classification c = ClassifyAddress(m.exam(), address);
      currentSegment = c.segment;
      int32_t n = 0;
      WriteText(Hex8(static_cast<uint32_t>(address)));
      WriteChar(' ');
      if (IsCode(c.region)) {
        lastLineData = false;
        lastCodeOptions = c.region == AddressRegion::Code32 ? disasmCode32Options : disasmCode16Options;
        WriteText(FormatLogicalAddress(m.session.program(), currentSegment, c.offset));
        std::string text;
        size_t length = 1;
        DisassembleInstruction(static_cast<uint32_t>(c.offset), buffer, static_cast<size_t>(used),
                               lastCodeOptions, text, length);
        n = static_cast<int32_t>(length);
        for (int j = 0; j < kByteColumns; ++j) {
          if (j < n && used + j < kPageBytes) {
            WriteChar(' ');
            WriteText(Hex2(buffer[static_cast<size_t>(used + j)]));
          } else {
            WriteText("   ");
          }
        }
        WriteChar(' ');
        WriteText(text);
        if (m.target().ExeKind == kKindNe &&
            static_cast<int64_t>(address) >= static_cast<int64_t>(m.session.program().newHeaderOffset)) {
          WriteFixupNotes(m, buffer, used, n, c.offset);
        }
        if (CrossesBoundary(m, address, n, c.region)) {
          for (int32_t j = 1; j <= n; ++j) {
            if (CrossesBoundary(m, address, j, c.region)) {
              n = j;
              break;
            }
          }
        }
      } else {
        lastLineData = true;
        WriteText(RegionLabel(c.region));
        const int room = kPageBytes - used < kDataLineBytes ? kPageBytes - used : kDataLineBytes;
        n = room;
        if (CrossesBoundary(m, address, kDataLineBytes - 1, c.region)) {
          for (int32_t j = 1; j < room; ++j) {
            if (CrossesBoundary(m, address, j, c.region)) {
              n = j;
              break;
            }
          }
        }
        for (int32_t j = 0; j < n; ++j) {
          WriteChar(' ');
          WriteText(Hex2(buffer[static_cast<size_t>(used + j)]));
        }
      }
      EndLine();
      used += n;
      address = AdvanceAddress(address, n);
    }

    const uint8_t key = ReadCommandKey();
    command = static_cast<char>(key);
    switch (key) {
      case kKeyPgUp:
      case kKeyUp:
        address = lastLineData ? AdvanceAddress(address, -kDataPageBack) : BackScan(m, pageStart, lastCodeOptions);
        break;
      case kKeyHome:
        address = 0;
        break;
      case kKeyEnd:
        address = static_cast<int32_t>(MonitorFileEnd(m.target()) - kPageBytes);
        break;
      case kKeyPgDn:
      case kKeyDown:
        break;
      case 'Q':
        return;
      case 'D':
        address = pageStart;
        return;
      default:
        RunCommand(m, key, pageStart, address);
        break;
    }
    if (address == -1) address = pageStart;
    if (address < 0) address = 0;
  }
}

}  // namespace veltron
