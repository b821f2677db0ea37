// The format layer's stages of opening a target (target/open.h): the packer
// marks, the extended header and the per-target state of the formats and of
// the monitor's address classification.
#pragma once

#include <cstdint>

#include "exe/exthdr.h"

namespace veltron {

// Installs the stages; the driver does it at start-up, and so does every
// test or fuzz program that opens targets.
void InstallExeOpeningStages();

// What a caller shows of the opening just made, which answered opened: the
// monitor on an unknown OEM program (except from the monitor itself), and
// for a reload the extended-header line with the kind's records loaded.
// Answers the opening's code as the caller takes it: after a reload's view
// the error its loading left.
int16_t ShowOpenedTarget(ViewMode mode, int16_t opened);

}  // namespace veltron
