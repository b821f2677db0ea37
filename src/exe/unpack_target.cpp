#include "exe/unpack_target.h"

#include <algorithm>
#include <utility>

#include "exe/opening.h"
#include "exe/packer.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

bool IsUnpackableTarget() {
  // PKLITE puts its relocation table behind the 64 header bytes, where an
  // extended header would start: such a file is of no extended kind.
  const bool dos = target.ExeKind == kKindDos || target.ExeKind == kKindOther;
  return IsTargetOpen() && dos &&
         PackedFormatOf(target.header.raw, target.headerBytes) != PackedFormat::None;
}

UnpackResult UnpackOpenTarget() {
  // The load image ends within the file (the opening checks that) and at
  // most 65535 pages from its start.
  const int64_t length = std::clamp<int64_t>(target.imageSize, 0, TargetSize());
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  bytes.resize(TargetView().Read(0, bytes.data(), bytes.size()));
  return Unpack(bytes);
}

std::vector<uint8_t> UnpackedTargetFile(UnpackError& error) {
  const UnpackResult result = UnpackOpenTarget();
  error = result.error;
  if (error != UnpackError::None) return {};
  return BuildMzFile(result.program);
}

namespace {

// The packed file's values while its unpacked program is the target: the
// file itself stays open, set aside.
struct PackedFileState {
  bool held = false;
  TargetValues values;
  std::string packerName, packerText;
};
PackedFileState packedFile;

}  // namespace

int OpenUnpackedProgram(std::string& problem) {
  UnpackError error = UnpackError::None;
  std::vector<uint8_t> file = UnpackedTargetFile(error);
  if (error != UnpackError::None) {
    problem = std::string(UnpackErrorText(error));
    return 1;
  }
  packedFile = {true, target, PackerName, PackerText};
  SetTargetAside();
  ErrorCode = 0;
  const int16_t r = ShowOpenedTarget(ViewMode::Quiet, OpenTarget(std::move(file)));
  target.unpackedFrom = packedFile.packerName;
  if (r != 0) {
    problem = ErrorText(r);
    ReturnToPackedFile();
    return r;
  }
  return 0;
}

PackedFileTail TailOfPackedFile() {
  PackedFileTail tail;
  if (!packedFile.held || target.unpackedFrom.empty()) return tail;
  const TargetValues& packed = packedFile.values;
  tail.fileSize = packed.fileSize;
  // The DOS header's pages count the whole image, the header included.
  tail.start = packed.imageSize;
  if (tail.start > 0 && tail.start < packed.fileSize) tail.size = packed.fileSize - tail.start;
  return tail;
}

void ReturnToPackedFile() {
  if (target.unpackedFrom.empty()) return;
  ReleaseTargetTables();
  ErrorCode = 0;
  if (packedFile.held && TakeTargetBack()) {
    // The file as it was opened: its values, its mark, no segment list yet.
    ResetTargetState();
    target = std::move(packedFile.values);
    PackerName = std::move(packedFile.packerName);
    PackerText = std::move(packedFile.packerText);
  } else {
    CloseTarget();
    ShowOpenedTarget(ViewMode::Quiet, OpenTarget());
  }
  packedFile = {};
}

}  // namespace veltron
