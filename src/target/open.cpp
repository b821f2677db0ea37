#include "target/open.h"

#include "support/format.h"
#include "target/target.h"

namespace veltron {

void DecodeDosHeader(DosHeader& h) {
  const uint8_t* r = h.raw;
  h.Sign = LittleWord(r, 0x00);
  h.PageRest = LittleWord(r, 0x02);
  h.Pages = LittleWord(r, 0x04);
  h.Reloc_Nr = LittleWord(r, 0x06);
  h.header_size = LittleWord(r, 0x08);
  h.minalloc = LittleWord(r, 0x0A);
  h.maxalloc = LittleWord(r, 0x0C);
  h.Stackseg = LittleWord(r, 0x0E);
  h.SPoffs = LittleWord(r, 0x10);
  h.Checksum = LittleWord(r, 0x12);
  h.Startaddr = LittleDword(r, 0x14);
  h.reloc_start = LittleWord(r, 0x18);
  h.Overlay_number = LittleWord(r, 0x1A);
  h.OEMid = LittleWord(r, 0x24);
  h.OEMINFO = LittleWord(r, 0x26);
  h.LFAnew = LittleDword(r, 0x3C);
}

void LoadRelocTable(Reader& reader, TargetValues& target) {
  const DosHeader& h = target.header;
  target.RelocTable.clear();
  if (h.Reloc_Nr > kMaxRelocations) {
    reader.error = kErrTooManyRelocs;
    return;
  }
  target.RelocTable.reserve(h.Reloc_Nr);
  reader.Seek(h.reloc_start);
  for (uint32_t i = 0; i < h.Reloc_Nr; ++i) target.RelocTable.push_back(reader.Dword());
}

RelocLookup FindRelocEntry(const TargetValues& target, uint32_t segmentOffset) {
  RelocLookup result;
  for (size_t i = 0; i < target.RelocTable.size(); ++i) {
    if (target.RelocTable[i] == segmentOffset) {
      result.found = true;
      result.entry = target.RelocTable[i];
      result.fileAddress = static_cast<int32_t>(target.header.reloc_start + 4 * i);
      return result;
    }
  }
  return result;
}

RelocLookup FindRelocSite(const TargetValues& target, uint32_t linear) {
  RelocLookup result;
  for (size_t i = 0; i < target.RelocTable.size(); ++i) {
    const uint32_t entry = target.RelocTable[i];
    if ((entry >> 16) * 16 + (entry & 0xFFFF) == linear) {
      result.found = true;
      result.entry = entry;
      result.fileAddress = static_cast<int32_t>(target.header.reloc_start + 4 * i);
      return result;
    }
  }
  return result;
}

}  // namespace veltron
