#include "driver/unpacked.h"

#include <utility>

#include "driver/open.h"
#include "driver/target.h"
#include "exe/packer.h"
#include "exe/unpack_target.h"

namespace veltron {

int OpenUnpackedProgram(std::string& problem) {
  UnpackError error = UnpackError::None;
  std::vector<uint8_t> file = UnpackedTargetFile(error);
  if (error != UnpackError::None) {
    problem = std::string(UnpackErrorText(error));
    return 1;
  }
  const std::string mark = PackerName;
  const uint8_t attributes = target.targetAttributes;
  const mode_t mode = target.targetMode;
  ErrorCode = 0;
  const int16_t r = OpenTarget(ViewMode::Quiet, std::move(file));
  target.targetAttributes = attributes;
  target.targetMode = mode;
  target.unpackedFrom = mark;
  if (r != 0) {
    problem = ErrorText(r);
    ReturnToPackedFile();
    return r;
  }
  return 0;
}

void ReturnToPackedFile() {
  if (target.unpackedFrom.empty()) return;
  ReleaseTargetTables();
  CloseTarget();
  ErrorCode = 0;
  OpenTarget(ViewMode::Quiet);
}

}  // namespace veltron
