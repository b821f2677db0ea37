// Compiler and version identification.
#pragma once

#include <cstdint>
#include <string>

#include "repair/analysis.h"
#include "repair/findings.h"

namespace veltron {

// DOS programs: the System unit's version, or the C compiler by its
// start-up code.
DosCompilerFindings IdentifyDosCompiler(Analysis& analysis);
// Every other kind: the PE identification or the NE runtime search into
// findings; answers which of them ran (kOtherFormat: neither).
AnalysisRoute IdentifyExtendedExe(Analysis& analysis, ProgramFindings& findings);
// The analysis's compiler text from the System unit reached by the entry
// point's far call.
void IdentifyPascalVersion(Analysis& analysis);
// Whether the load image starts with this program's own name.
bool IsSelf(Analysis& analysis);

}  // namespace veltron
