// Compiler and version identification.
#pragma once

#include <cstdint>
#include <string>

#include "repair/findings.h"

namespace veltron {

// "TP 4.0", "TP 5.x", "TP 6.0", "BP 7.0", "no TP/BP"; empty before the report identifies.
extern std::string compilerText;
// Whether the DOS target is this program itself (set by IsSelf).
extern bool selfRecognised;
// Offset of the System unit's start in its segment: 0 for the stock unit,
// more when a prefix of code runs before it (set by IdentifyPascalVersion).
extern uint16_t systemStartOffset;

// DOS programs: the System unit's version, or the C compiler by its
// start-up code.
DosCompilerFindings IdentifyDosCompiler();
// Every other kind: the PE identification or the NE runtime search into
// findings; answers which of them ran (kOtherFormat: neither).
AnalysisRoute IdentifyExtendedExe(ProgramFindings& findings);
// compilerText from the System unit reached by the entry point's far call.
void IdentifyPascalVersion();
// Whether the load image starts with this program's own name.
bool IsSelf();

}  // namespace veltron
