// The Delay repairs and the brute-force divisor patch.
#pragma once

namespace veltron {

void RepairDialogue();
void BruteForcePatch();

}  // namespace veltron
