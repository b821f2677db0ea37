#include "target/open.h"

#include <utility>

#include "support/files.h"
#include "support/format.h"
#include "target/target.h"

namespace veltron {

TargetValues target;

namespace {

constinit OpeningStages stages{};

void DecodeHeader(DosHeader& h) {
  const uint8_t* r = h.raw;
  h.Sign = LittleWord(r, 0x00);
  h.PageRest = LittleWord(r, 0x02);
  h.Pages = LittleWord(r, 0x04);
  h.Reloc_Nr = LittleWord(r, 0x06);
  h.header_size = LittleWord(r, 0x08);
  h.minalloc = LittleWord(r, 0x0A);
  h.maxalloc = LittleWord(r, 0x0C);
  h.Stackseg = LittleWord(r, 0x0E);
  h.SPoffs = LittleWord(r, 0x10);
  h.Checksum = LittleWord(r, 0x12);
  h.Startaddr = LittleDword(r, 0x14);
  h.reloc_start = LittleWord(r, 0x18);
  h.Overlay_number = LittleWord(r, 0x1A);
  h.OEMid = LittleWord(r, 0x24);
  h.OEMINFO = LittleWord(r, 0x26);
  h.LFAnew = LittleDword(r, 0x3C);
}

// A header that fails the DOS checks is corrupt unless it leads to a PE
// program.
int16_t FailedHeaderCheck() {
  const bool barePe = stages.detectBarePeHeader != nullptr && stages.detectBarePeHeader();
  return barePe ? ErrorCode : kErrCorrupt;
}

// A header whose image runs past the end of the file is the stub of a
// Windows or OS/2 program when it passes every other check, its relocation
// table lies behind the header fields and inside the file, and LFAnew leads
// to a PE, NE, LE or LX header that holds together (as the loaders and the
// file tools read them).
bool StubOfExtendedProgram() {
  const DosHeader& h = target.header;
  const bool signature = (h.raw[0] == 'M' && h.raw[1] == 'Z') || (h.raw[0] == 'Z' && h.raw[1] == 'M');
  if (!signature || target.headerBytes < 32 || h.reloc_start < 64) return false;
  if (int64_t{h.reloc_start} + 4 * int64_t{h.Reloc_Nr} > target.fileSize) return false;
  return stages.leadsToExtendedProgram != nullptr && stages.leadsToExtendedProgram();
}

}  // namespace

void InstallOpeningStages(const OpeningStages& installed) { stages = installed; }

void ResetTargetState() {
  target.reportNote.clear();
  if (stages.resetState != nullptr) stages.resetState();
}

namespace {

void ForgetTarget() {
  ResetTargetState();
  target.unpackedFrom.clear();
  target.RelocTable.clear();
  target.ExeKind = kKindOther;
  target.kindText.clear();
  target.targetAttributes = 0;
  target.targetMode = 0644;
}

// Reads and checks the DOS header of the open target, its relocation
// table and the extended header.
int16_t ClassifyTarget() {
  SplitPath(target.fullName, target.targetDir, target.targetName, target.targetExt);
  target.fileSize = TargetSize();
  if (target.fileSize < 64) return kErrCorrupt;

  DosHeader& h = target.header;
  SeekTarget(0);
  ReadTargetBytes(h.raw, sizeof h.raw);
  DecodeHeader(h);

  target.headerBytes = static_cast<int32_t>(h.header_size) * 16;
  const uint32_t cs = h.Startaddr >> 16;
  const uint32_t ip = h.Startaddr & 0xFFFF;
  target.dosEntryAddress = static_cast<int32_t>(cs * 16 + static_cast<uint32_t>(target.headerBytes) + ip);
  target.entryPoint = h.Startaddr;

  if (h.Pages == 0 && h.PageRest != 0) return FailedHeaderCheck();
  target.imageSize = h.PageRest != 0 ? (static_cast<int32_t>(h.Pages) - 1) * 512 + h.PageRest
                                     : static_cast<int32_t>(h.Pages) * 512;
  if (target.fileSize < target.imageSize && !StubOfExtendedProgram()) return FailedHeaderCheck();

  target.kindText = {static_cast<char>(h.raw[0]), static_cast<char>(h.raw[1])};
  if (target.kindText == "ZM") target.kindText = "MZ";
  target.ExeKind = kKindOther;
  if (target.kindText == "MZ" && h.reloc_start < 64) target.ExeKind = kKindDos;
  if (target.kindText != "MZ" || (h.reloc_start > 0 && h.reloc_start < 28) ||
      target.headerBytes < 32 || target.imageSize == 0) {
    return FailedHeaderCheck();
  }

  if (stages.scanMarks != nullptr) target.reportNote = stages.scanMarks(h.raw, target.headerBytes);
  LoadRelocTable();
  if (ErrorCode == 0 && h.reloc_start >= 64 && stages.detectExtendedHeader != nullptr) {
    stages.detectExtendedHeader();
  }
  return ErrorCode;
}

}  // namespace

int16_t OpenTarget() {
  ForgetTarget();
  const int rc = OpenTargetHandles(target.fullName);
  if (rc != 0) return static_cast<int16_t>(rc);
  return ClassifyTarget();
}

int16_t OpenTarget(std::vector<uint8_t> image) {
  ForgetTarget();
  OpenTargetImage(std::move(image));
  return ClassifyTarget();
}

void LoadRelocTable() {
  const DosHeader& h = target.header;
  target.RelocTable.clear();
  if (h.Reloc_Nr > kMaxRelocations) {
    ErrorCode = kErrTooManyRelocs;
    return;
  }
  target.RelocTable.reserve(h.Reloc_Nr);
  SeekTarget(h.reloc_start);
  for (uint32_t i = 0; i < h.Reloc_Nr; ++i) target.RelocTable.push_back(ReadTargetDword());
}

RelocLookup FindRelocEntry(uint32_t segmentOffset) {
  RelocLookup result;
  for (size_t i = 0; i < target.RelocTable.size(); ++i) {
    if (target.RelocTable[i] == segmentOffset) {
      result.found = true;
      result.entry = target.RelocTable[i];
      result.fileAddress = static_cast<int32_t>(target.header.reloc_start + 4 * i);
      return result;
    }
  }
  return result;
}

RelocLookup FindRelocSite(uint32_t linear) {
  RelocLookup result;
  for (size_t i = 0; i < target.RelocTable.size(); ++i) {
    const uint32_t entry = target.RelocTable[i];
    if ((entry >> 16) * 16 + (entry & 0xFFFF) == linear) {
      result.found = true;
      result.entry = entry;
      result.fileAddress = static_cast<int32_t>(target.header.reloc_start + 4 * i);
      return result;
    }
  }
  return result;
}

void ReleaseTargetTables() {
  target.RelocTable.clear();
  target.RelocTable.shrink_to_fit();
  if (stages.releaseTables != nullptr) stages.releaseTables();
}

}  // namespace veltron
