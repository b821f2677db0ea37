/*
 * Builds a repaired copy in blocks: the program's bytes with the plan applied, then a packed
 * file's tail unchanged, then the commit. A failure on the way returns before the commit, with a
 * code and a reason. The imprint of the source program comes from its open file or from the run's
 * ledger.
 */
#include "repair/copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "support/files.h"

namespace veltron {

namespace {

constexpr size_t kCopyBlock = 64 * 1024;
constexpr int kReadFault = 30;

}  // namespace

FileImprint ImprintOfProgram(const Program& program, const std::string& programName, const CopyLedger& ledger) {
  FileImprint imprint;
  // A target under another name is looked up as an earlier copy; one not in the ledger gives an
  // empty imprint.
  if (program.target.fullName != programName) {
    const auto earlier = ledger.written.find(program.target.fullName);
    if (earlier != ledger.written.end()) imprint = earlier->second.program;
    return imprint;
  }
  const int fd = program.FileDescriptor();
  if (fd < 0 || ImprintOfOpenFile(fd, imprint) != 0) return FileImprint{};
  imprint.path = programName;
  return imprint;
}

CopyFailure StoreCopy(const Program& program, const RepairPlan& plan, const std::string& copyName, mode_t mode,
                      FileImprint& imprint) {
  CopyFailure failure;
  const TargetValues& target = program.target;
  NewFile copy;
  // Keeps only the permission bits and adds owner write: 0444 becomes 0644.
  failure.code = copy.Create(copyName, (mode & 0777) | S_IWUSR);
  if (failure.code != 0) {
    failure.reason = SystemErrorText(copy.FailureErrno());
    return failure;
  }
  std::vector<uint8_t> block(kCopyBlock);
  // Copies [0, size) of source into the copy, the plan's bytes in place when patched.
  auto copyFrom = [&](const ByteSource& source, int64_t from, int64_t size, bool patched) {
    for (int64_t at = 0; at < size;) {
      // The last block may be short: 150000 bytes go as 65536, 65536 and 18928.
      const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyBlock, size - at));
      size_t got = 0;
      failure.code = source.ReadRaw(from + at, block.data(), want, got);
      if (failure.code == 0 && got != want) failure.code = kReadFault;  // the file got shorter while read
      if (failure.code != 0) {
        failure.reason = target.fullName + " could not be read to the end";
        return false;
      }
      // at counts from the start of the range, so it matches the plan's addresses only because the
      // patched pass starts at 0. Patching the tail would apply the plan a second time.
      if (patched) ApplyPatches(plan, at, block.data(), got);
      failure.code = copy.Append(block.data(), got);
      if (failure.code != 0) {
        failure.reason = SystemErrorText(copy.FailureErrno());
        return false;
      }
      at += static_cast<int64_t>(got);
    }
    return true;
  };
  if (!copyFrom(program.bytes, 0, target.fileSize, true)) return failure;
  // An unpacked program's copy carries what lay behind the packed image (a
  // packed file not open fails its first read, as any unreadable source).
  const PackedFileTail& tail = program.packedTail;
  if (tail.size > 0 && !copyFrom(program.packedFile, tail.start, tail.size, false)) return failure;
  failure.code = copy.Commit(&imprint);
  if (failure.code != 0) failure.reason = SystemErrorText(copy.FailureErrno());
  return failure;
}

}  // namespace veltron
