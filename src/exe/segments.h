// The segments of a DOS image, rebuilt from its entry point and relocations.
#pragma once

#include <cstdint>

namespace veltron {

inline constexpr int kMaxSegments = 1000;

struct SegmentEntry {
  uint16_t segment;
  uint8_t mark;  // 0 DATA, anything else CODE, 255 certainly code
};

struct SegmentListTable {
  SegmentEntry entries[kMaxSegments];
  uint16_t count;
};
extern SegmentListTable SegmentList;

// Forgets the segments of the previous target (and the other per-target
// segment state: the NE segment count and the monitor's segment cache).
void ResetSegmentState();

}  // namespace veltron
