#include "repair/repair.h"

namespace veltron {

void RepairDialogue() {}
void BruteForcePatch() {}

}  // namespace veltron
