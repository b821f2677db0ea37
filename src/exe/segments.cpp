#include "exe/segments.h"

#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

// File address of the word a relocation entry fixes up.
uint32_t RelocatedWordAddress(const TargetValues& target, uint32_t entry) {
  const uint32_t offset = entry & 0xFFFF;
  const uint32_t segment = entry >> 16;
  return static_cast<uint32_t>(target.headerBytes) + 16 * segment + offset;
}

}  // namespace

void AddSegment(SegmentListTable& list, uint16_t segment, uint8_t mark) {
  int i = 0;
  for (; i < list.count; ++i) {
    SegmentEntry& entry = list.entries[i];
    if (entry.segment == segment) {
      const int sum = entry.mark + mark;
      entry.mark = static_cast<uint8_t>(sum >= 255 ? 255 : sum);
      return;
    }
    if (entry.segment > segment) break;
  }
  if (list.count >= kMaxSegments) return;
  for (int j = list.count; j > i; --j) list.entries[j] = list.entries[j - 1];
  list.entries[i] = {segment, mark};
  ++list.count;
}

void BuildSegmentList(Examination& e) {
  SegmentListTable& list = e.tables.segments;
  const TargetValues& target = e.target();
  if (list.count != 0) return;
  AddSegment(list, static_cast<uint16_t>(target.header.Startaddr >> 16), kMarkCode);
  for (const uint32_t entry : target.RelocTable) {
    AddSegment(list, static_cast<uint16_t>(entry >> 16), kMarkCode);
    const uint32_t a = RelocatedWordAddress(target, entry);
    // The would-be opcode, the offset word and the relocated segment word.
    e.reader.Seek(a - 3);
    const uint8_t opcode = e.reader.Byte();
    const uint32_t pointer = e.reader.Dword();
    const bool farTransfer = opcode == kFarCall || opcode == kFarJump;
    AddSegment(list, static_cast<uint16_t>(pointer >> 16), farTransfer ? kMarkFarTarget : kMarkData);
  }
}

int32_t FindFarReference(Examination& e, uint32_t farPointer) {
  const TargetValues& target = e.target();
  for (size_t i = 0; i < target.RelocTable.size(); ++i) {
    e.reader.Seek(RelocatedWordAddress(target, target.RelocTable[i]) - 2);
    if (e.reader.Dword() == farPointer) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

}  // namespace veltron
