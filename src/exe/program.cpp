#include "exe/program.h"

#include <utility>

#include "exe/exthdr.h"
#include "support/files.h"

namespace veltron {

namespace {

// A header that fails the DOS checks is corrupt unless it leads to a PE
// program.
int16_t FailedHeaderCheck(Reader& reader, Program& program) {
  if (!DetectBarePe(reader, program)) return kErrCorrupt;
  program.opened = ExtendedFinding::Kind;
  return reader.error;
}

// A header whose image runs past the end of the file is the stub of a
// Windows or OS/2 program when it passes every other check, its relocation
// table lies behind the header fields and inside the file, and LFAnew leads
// to a PE, NE, LE or LX header that holds together (as the loaders and the
// file tools read them).
bool StubOfExtendedProgram(Reader& reader, const Program& program) {
  const TargetValues& target = program.target;
  const DosHeader& h = target.header;
  const bool signature = (h.raw[0] == 'M' && h.raw[1] == 'Z') || (h.raw[0] == 'Z' && h.raw[1] == 'M');
  if (!signature || target.headerBytes < 32 || h.reloc_start < 64) return false;
  if (int64_t{h.reloc_start} + 4 * int64_t{h.Reloc_Nr} > target.fileSize) return false;
  return LeadsToExtendedProgram(reader, program);
}

// Reads and checks the DOS header, its relocation table and the extended
// header.
int16_t Classify(Reader& reader, Program& program) {
  TargetValues& target = program.target;
  SplitPath(target.fullName, target.targetDir, target.targetName, target.targetExt);
  target.fileSize = reader.Size();
  if (target.fileSize < 64) return kErrCorrupt;

  DosHeader& h = target.header;
  reader.Seek(0);
  reader.ReadBytes(h.raw, sizeof h.raw);
  DecodeDosHeader(h);

  target.headerBytes = static_cast<int32_t>(h.header_size) * 16;
  const uint32_t cs = h.Startaddr >> 16;
  const uint32_t ip = h.Startaddr & 0xFFFF;
  target.dosEntryAddress = static_cast<int32_t>(cs * 16 + static_cast<uint32_t>(target.headerBytes) + ip);
  target.entryPoint = h.Startaddr;

  if (h.Pages == 0 && h.PageRest != 0) return FailedHeaderCheck(reader, program);
  target.imageSize = h.PageRest != 0 ? (static_cast<int32_t>(h.Pages) - 1) * 512 + h.PageRest
                                     : static_cast<int32_t>(h.Pages) * 512;
  if (target.fileSize < target.imageSize && !StubOfExtendedProgram(reader, program)) {
    return FailedHeaderCheck(reader, program);
  }

  target.kindText = {static_cast<char>(h.raw[0]), static_cast<char>(h.raw[1])};
  if (target.kindText == "ZM") target.kindText = "MZ";
  target.ExeKind = kKindOther;
  if (target.kindText == "MZ" && h.reloc_start < 64) target.ExeKind = kKindDos;
  if (target.kindText != "MZ" || (h.reloc_start > 0 && h.reloc_start < 28) || target.headerBytes < 32 ||
      target.imageSize == 0) {
    return FailedHeaderCheck(reader, program);
  }

  program.mark = FindPackerMark(h.raw, target.headerBytes);
  target.reportNote = program.mark.name;
  LoadRelocTable(reader, target);
  if (reader.error == 0 && h.reloc_start >= 64) {
    int16_t detection = 0;
    program.opened = DetectExtendedKind(reader, program, detection);
  }
  return reader.error;
}

}  // namespace

int16_t OpenProgram(ByteSource bytes, const std::string& fullName, Program& program) {
  program = Program{};
  program.target.fullName = fullName;
  program.bytes = std::move(bytes);
  Reader reader(program.bytes);
  const int16_t code = Classify(reader, program);
  program.openedPosition = reader.Tell();
  program.openedError = reader.error;
  return code;
}

int16_t OpenProgramFile(const std::string& fullName, Program& program, const OpenFolder* folder) {
  ByteSource bytes;
  int64_t mtime = 0;
  const int rc = OpenFileBytes(fullName, bytes, folder, &mtime);
  if (rc != 0) {
    program = Program{};
    program.target.fullName = fullName;
    return static_cast<int16_t>(rc);
  }
  const int16_t code = OpenProgram(std::move(bytes), fullName, program);
  program.fileMtime = mtime;
  return code;
}

}  // namespace veltron
