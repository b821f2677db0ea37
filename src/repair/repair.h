// The Delay repairs and the brute-force divisor patch.
#pragma once

#include <string>

#include "repair/findings.h"
#include "repair/patch.h"

namespace veltron {

// The dialogue of the repair that AdviceFor proposes for crtLocation.
void RepairDialogue();
// /BRUTE: every calibration in the load image, and the patch of all their
// divisors to repairSettings.newDivisor with the copy written.
BruteFindings FindBruteCalibrations();
// What /BRUTE says of the calibrations it found, then the patch.
void WriteBruteCount(const BruteFindings& findings);
CopyOutcome BruteForcePatch(const BruteFindings& findings, const CopyPolicy& policy = {});

// A run that asks nothing (--repair): the repair the dialogue would advise
// (or /BRUTE's), written without a question, the program replaced when the
// policy says so. A program that needs a repair but gets none (already
// repaired, an unknown unit, a member of an archive) gets one line that
// says why.
struct AutomaticRepair {
  bool concerned = false;  // the program has a CRT unit or calibrations to repair
  std::string skipped;     // why it was not repaired; empty: it was tried
  CopyOutcome copy;
};
AutomaticRepair RepairWithoutAsking(const ProgramFindings& findings, const CopyPolicy& policy, bool member);

}  // namespace veltron
