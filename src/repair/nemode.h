// Protected-mode Borland Pascal 7 programs (NE, for the DPMI extender and
// for Windows): the far-call chain at the entry point, resolved through the
// relocation records, locates the System unit and the CRT unit.
#pragma once

#include "repair/analysis.h"
#include "repair/findings.h"

namespace veltron {

// Analyses the NE header quietly and follows the entry chain: the Borland
// runtime, the CRT unit's place (into the analysis's crt), the compiler text.
NeFindings AnalyseNeProgram(Analysis& analysis);

}  // namespace veltron
