// The whole analysis of one program, as the report makes it: the compiler
// identification, the NE or PE analysis, the CRT unit, or /BRUTE's count.
#pragma once

#include "repair/analysis.h"
#include "repair/findings.h"

namespace veltron {

ProgramFindings AnalyseProgram(Analysis& analysis, bool bruteForce);

}  // namespace veltron
