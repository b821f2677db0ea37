// Every test program opens targets as the program does: with the format
// layer's stages of the opening installed before any test runs.
#include "exe/opening.h"

namespace {

[[maybe_unused]] const bool installed = (veltron::InstallExeOpeningStages(), true);

}  // namespace
