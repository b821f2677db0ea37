#include "exe/unpack_target.h"

#include <algorithm>
#include <utility>

#include "exe/packer.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

bool IsUnpackable(const Program& program) {
  // PKLITE puts its relocation table behind the 64 header bytes, where an
  // extended header would start: such a file is of no extended kind.
  const TargetValues& target = program.target;
  const bool dos = target.ExeKind == kKindDos || target.ExeKind == kKindOther;
  return program.bytes.IsOpen() && dos &&
         PackedFormatOf(target.header.raw, target.headerBytes) != PackedFormat::None;
}

UnpackResult UnpackProgram(const Program& program, UnpackWorkspace* workspace) {
  // The load image ends within the file (the opening checks that) and at
  // most 65535 pages from its start.
  const int64_t length = std::clamp<int64_t>(program.target.imageSize, 0, program.bytes.Size());
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  bytes.resize(program.bytes.Read(0, bytes.data(), bytes.size()));
  return Unpack(bytes, workspace);
}

std::vector<uint8_t> UnpackedProgramFile(const Program& program, UnpackError& error, UnpackWorkspace* workspace) {
  UnpackResult result = UnpackProgram(program, workspace);
  error = result.error;
  if (error != UnpackError::None) return {};
  return BuildMzFile(std::move(result.program));
}

int OpenUnpackedProgram(const Program& packed, Program& unpacked, std::string& problem, UnpackWorkspace* workspace) {
  UnpackError error = UnpackError::None;
  std::vector<uint8_t> file = UnpackedProgramFile(packed, error, workspace);
  if (error != UnpackError::None) {
    problem = std::string(UnpackErrorText(error));
    return 1;
  }
  const int16_t r = OpenProgram(ByteSource::OfImage(std::move(file)), packed.target.fullName, unpacked);
  unpacked.target.programName = packed.target.programName;
  unpacked.target.unpackedFrom = packed.mark.name;
  if (r != 0) {
    problem = ErrorText(r);
    return r;
  }
  unpacked.packedFile = packed.bytes;
  PackedFileTail& tail = unpacked.packedTail;
  const TargetValues& file_ = packed.target;
  tail.fileSize = file_.fileSize;
  // The DOS header's pages count the whole image, the header included.
  tail.start = file_.imageSize;
  if (tail.start > 0 && tail.start < file_.fileSize) tail.size = file_.fileSize - tail.start;
  return 0;
}

}  // namespace veltron
