#include "repair/identify.h"

namespace veltron {

std::string compilerText;
bool selfRecognised = false;

void IdentifyDosCompiler() {}
void IdentifyExtendedExe() {}

}  // namespace veltron
