#include "exe/opening.h"

#include <string>

#include "exe/exthdr.h"
#include "exe/packer.h"
#include "exe/segments.h"
#include "target/open.h"

namespace veltron {

namespace {

std::string ScanMarks(const uint8_t (&header)[64], int32_t headerBytes) {
  ScanPackerSignature(header, headerBytes);
  return PackerName;
}

void DetectAndShowExtendedHeader(ViewMode mode) {
  int16_t detection = 0;
  DetectExtendedHeader(mode, detection);
}

}  // namespace

void InstallExeOpeningStages() {
  InstallOpeningStages({
      .resetState = ResetSegmentState,
      .scanMarks = ScanMarks,
      .detectExtendedHeader = DetectAndShowExtendedHeader,
      .detectBarePeHeader = DetectBarePeHeader,
      .releaseTables = ReleaseExtendedTables,
  });
}

}  // namespace veltron
