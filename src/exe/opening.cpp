#include "exe/opening.h"

#include <string>

#include "exe/exthdr.h"
#include "exe/packer.h"
#include "exe/segments.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

std::string ScanMarks(const uint8_t (&header)[64], int32_t headerBytes) {
  ScanPackerSignature(header, headerBytes);
  return PackerName;
}

// What the opening of the current target found behind its DOS header.
ExtendedFinding openedFinding = ExtendedFinding::None;

void ResetOpenedState() {
  ResetSegmentState();
  openedFinding = ExtendedFinding::None;
}

void DetectExtended() {
  int16_t detection = 0;
  openedFinding = DetectExtendedKind(detection);
}

bool DetectBarePeProgram() {
  if (!DetectBarePe()) return false;
  openedFinding = ExtendedFinding::Kind;
  return true;
}

}  // namespace

void InstallExeOpeningStages() {
  InstallOpeningStages({
      .resetState = ResetOpenedState,
      .scanMarks = ScanMarks,
      .detectExtendedHeader = DetectExtended,
      .detectBarePeHeader = DetectBarePeProgram,
      .leadsToExtendedProgram = LeadsToExtendedProgram,
      .releaseTables = ReleaseExtendedTables,
  });
}

int16_t ShowOpenedTarget(ViewMode mode, int16_t opened) {
  ShowExtendedFinding(openedFinding, mode);
  // Only a kind's view loads records, and its error is the opening's then.
  return openedFinding == ExtendedFinding::Kind && mode != ViewMode::Quiet ? ErrorCode : opened;
}

}  // namespace veltron
