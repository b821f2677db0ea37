// Protected-mode Borland Pascal 7 programs (NE, for the DPMI extender and
// for Windows): the far-call chain at the entry point, resolved through the
// relocation records, locates the System unit and the CRT unit.
#pragma once

namespace veltron {

// Analyses the NE header quietly; with verbose, writes the target name and
// follows the entry chain: " Bor" for the Borland runtime, the CRT unit's
// place in crtLocation, or a blank and compilerText at the chain's end.
void AnalyseNeProgram(bool verbose);

}  // namespace veltron
