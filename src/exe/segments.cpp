#include "exe/segments.h"

namespace veltron {

SegmentListTable SegmentList{};

void ResetSegmentState() { SegmentList.count = 0; }

}  // namespace veltron
