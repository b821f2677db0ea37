// Compiler and version identification.
#pragma once

#include <string>

namespace veltron {

// "TP 4.0", "TP 5.x", "TP 6.0", "BP 7.0", "no TP/BP"; empty before the report identifies.
extern std::string compilerText;
extern bool selfRecognised;

void IdentifyDosCompiler();
void IdentifyExtendedExe();

}  // namespace veltron
