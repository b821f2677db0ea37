#include "exe/segments.h"

#include "exe/address.h"
#include "exe/ne.h"
#include "exe/pe.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

SegmentListTable SegmentList{};

namespace {


// File address of the word a relocation entry fixes up.
uint32_t RelocatedWordAddress(uint32_t entry) {
  const uint32_t offset = entry & 0xFFFF;
  const uint32_t segment = entry >> 16;
  return static_cast<uint32_t>(target.headerBytes) + 16 * segment + offset;
}

}  // namespace

void ResetSegmentState() {
  SegmentList.count = 0;
  ResetPeState();
  ResetNeState();
  ResetSegmentCache();
}

void AddSegment(uint16_t segment, uint8_t mark) {
  SegmentListTable& list = SegmentList;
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

void BuildSegmentList() {
  if (SegmentList.count != 0) return;
  AddSegment(static_cast<uint16_t>(target.header.Startaddr >> 16), kMarkCode);
  for (const uint32_t entry : target.RelocTable) {
    AddSegment(static_cast<uint16_t>(entry >> 16), kMarkCode);
    const uint32_t a = RelocatedWordAddress(entry);
    // The would-be opcode, the offset word and the relocated segment word.
    SeekTarget(a - 3);
    const uint8_t opcode = ReadTargetByte();
    const uint32_t pointer = ReadTargetDword();
    const bool farTransfer = opcode == kFarCall || opcode == kFarJump;
    AddSegment(static_cast<uint16_t>(pointer >> 16), farTransfer ? kMarkFarTarget : kMarkData);
  }
}

int32_t FindFarReference(uint32_t farPointer) {
  for (size_t i = 0; i < target.RelocTable.size(); ++i) {
    SeekTarget(RelocatedWordAddress(target.RelocTable[i]) - 2);
    if (ReadTargetDword() == farPointer) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

}  // namespace veltron
