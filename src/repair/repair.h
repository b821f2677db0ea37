// The Delay repairs and the brute-force divisor patch.
#pragma once

#include "repair/findings.h"

namespace veltron {

// The dialogue of the repair that AdviceFor proposes for crtLocation.
void RepairDialogue();
// /BRUTE: every calibration in the load image, and the patch of all their
// divisors to repairSettings.newDivisor with the copy written.
BruteFindings FindBruteCalibrations();
void BruteForcePatch(const BruteFindings& findings);

}  // namespace veltron
