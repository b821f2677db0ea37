// The format layer's stages of opening a target (target/open.h): the packer
// marks, the extended header and the per-target state of the formats and of
// the monitor's address classification.
#pragma once

namespace veltron {

// Installs the stages; the driver does it at start-up, and so does every
// test or fuzz program that opens targets.
void InstallExeOpeningStages();

}  // namespace veltron
