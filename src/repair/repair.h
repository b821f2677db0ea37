// The Delay repairs and the brute-force divisor patch.
#pragma once

#include "repair/findings.h"

namespace veltron {

// The dialogue of the repair that AdviceFor proposes for crtLocation.
void RepairDialogue();
// /BRUTE: every calibration in the load image, and the patch of all their
// divisors to repairSettings.newDivisor with the copy written.
BruteFindings FindBruteCalibrations();
// What /BRUTE says of the calibrations it found, then the patch.
void WriteBruteCount(const BruteFindings& findings);
void BruteForcePatch(const BruteFindings& findings);

}  // namespace veltron
