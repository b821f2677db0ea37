#include "exe/exthdr.h"

#include <cstring>

#include "exe/ne.h"
#include "exe/packer.h"
#include "exe/pe.h"
#include "support/console.h"
#include "support/format.h"
#include "support/monitor_hook.h"
#include "target/target.h"

namespace veltron {

uint32_t NewHeaderOffset = 0;
int32_t entryFileAddress = 0;

namespace {

struct KindSignature {
  const char* signature;
  uint8_t kind;
};

// Compared in this order.
constexpr KindSignature kKindSignatures[] = {
    {"PE", kKindPe}, {"NE", kKindNe}, {"LE", kKindLe}, {"LX", kKindLx}, {"MP", kKindMp}, {"W3", kKindW3},
};

// A bare PE header: the signature, the file header and the optional
// header's magic word.
constexpr uint8_t kPeSignatureBytes[] = {'P', 'E', 0, 0};
constexpr uint32_t kOptionalSizeAt = 20;  // SizeOfOptionalHeader in signature and file header
constexpr uint64_t kBarePeMinimum = kPeHeaderSize + sizeof(uint16_t);
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint16_t kPe32PlusMagic = 0x020B;

// The NE header's tables, as offsets from the header (segment table,
// resources, resident names, module references, imported names, entry
// table), and the other fields the check reads.
constexpr uint32_t kNeTableOffsetsAt[] = {0x22, 0x24, 0x26, 0x28, 0x2A, 0x04};
constexpr uint32_t kNeEntryLengthAt = 0x06;
constexpr uint32_t kNeSegmentCountAt = 0x1C;
constexpr uint32_t kNeAlignmentShiftAt = 0x32;
constexpr uint32_t kNeSegmentRecordSize = 8;
constexpr uint16_t kNeLargestAlignmentShift = 15;

// The LE and LX header: its size up to the object table, the byte and word
// order bytes, the format level, the page size and the object table.
constexpr uint32_t kLeHeaderSize = 0xC4;
constexpr uint32_t kLeByteOrderAt = 0x02;
constexpr uint32_t kLeFormatLevelAt = 0x04;
constexpr uint32_t kLePageSizeAt = 0x28;
constexpr uint32_t kLeObjectTableAt = 0x40;
constexpr uint32_t kLeObjectCountAt = 0x44;
constexpr uint32_t kLeObjectRecordSize = 24;

}  // namespace

bool NoteUnknownOem() {
  target.reportNote = PackerName;
  if (!target.reportNote.empty()) return false;
  target.reportNote = "unknown OEM";
  return true;
}

void ShowUnknownOem(ViewMode mode) {
  // The monitor is offered only while keys can still come: after the end of
  // piped input it would read Esc and end the whole run, leaving every
  // later file unreported.
  if (mode != ViewMode::FromMonitor && !InputEnded()) OpenMonitor('D', 0);
}

void NoteUnknownOem(ViewMode mode) {
  if (NoteUnknownOem()) ShowUnknownOem(mode);
}

ExtendedFinding DetectExtendedKind(int16_t& error) {
  const DosHeader& h = target.header;
  const bool oemFields = h.OEMid != 0 || h.OEMINFO != 0;
  NewHeaderOffset = h.LFAnew;
  error = 0;
  if (NewHeaderOffset == 0 || static_cast<int64_t>(NewHeaderOffset) > target.fileSize) {
    if (!oemFields) {
      error = kErrSearchStart;
      return ExtendedFinding::None;
    }
    return NoteUnknownOem() ? ExtendedFinding::UnknownOem : ExtendedFinding::None;
  }
  SeekTarget(NewHeaderOffset);
  if (ErrorCode != 0) return ExtendedFinding::None;
  const char first = static_cast<char>(ReadTargetByte());
  const char second = static_cast<char>(ReadTargetByte());
  target.kindText = {first, second};
  for (const KindSignature& entry : kKindSignatures) {
    if (target.kindText == entry.signature) {
      target.ExeKind = entry.kind;
      break;
    }
  }
  return ExtendedFinding::Kind;
}

void ShowExtendedFinding(ExtendedFinding finding, ViewMode mode) {
  switch (finding) {
    case ExtendedFinding::None:
      break;
    case ExtendedFinding::UnknownOem:
      ShowUnknownOem(mode);
      break;
    case ExtendedFinding::Kind:
      ShowExtendedKind(mode);
      break;
  }
}

void DetectExtendedHeader(ViewMode mode, int16_t& error) { ShowExtendedFinding(DetectExtendedKind(error), mode); }

ExtendedRecords LoadExtendedRecords() {
  ExtendedRecords records;
  switch (target.ExeKind) {
    case kKindPe:
      LoadPeHeader();
      records.viewable = ErrorCode == 0;
      break;
    case kKindNe:
      records.viewable = LoadNeHeader();
      break;
    case kKindLe:
    case kKindLx:
    case kKindMp:
    case kKindW3:
      break;
    default:
      records.unknownOem = NoteUnknownOem();
      break;
  }
  return records;
}

void ShowExtendedKindView(const ExtendedRecords& records, ViewMode mode) {
  WriteText(Hex8(NewHeaderOffset) + "  ");
  WriteFileText(target.kindText);
  WriteText("-EXE with Extended Header");
  EndLine();
  switch (target.ExeKind) {
    case kKindPe:
      if (records.viewable && mode == ViewMode::FromMonitor) ShowPeHeaderView(LoadPeSectionListing());
      break;
    case kKindNe:
      if (records.viewable && mode == ViewMode::FromMonitor) ShowNeHeaderView();
      break;
    case kKindLe:
    case kKindLx:
      if (mode == ViewMode::FromMonitor) WriteText("LE/LX, sorry not yet implemented");
      break;
    case kKindMp:
      if (mode == ViewMode::FromMonitor) WriteText(" Pharlap, sorry not yet implemented");
      break;
    case kKindW3:
      if (mode == ViewMode::FromMonitor) WriteText(" WIN386, sorry not yet implemented");
      break;
    default:
      if (records.unknownOem) ShowUnknownOem(mode);
      break;
  }
}

void ShowExtendedKind(ViewMode mode) {
  if (mode == ViewMode::Quiet) return;
  ShowExtendedKindView(LoadExtendedRecords(), mode);
}

namespace {

// Little-endian fields of the target's view; false when not all there.
bool ViewWord(int64_t offset, uint16_t& value) {
  uint8_t bytes[2];
  if (!TargetView().ReadAll(offset, bytes, sizeof bytes)) return false;
  value = LittleWord(bytes, 0);
  return true;
}

bool ViewDword(int64_t offset, uint32_t& value) {
  uint8_t bytes[4];
  if (!TargetView().ReadAll(offset, bytes, sizeof bytes)) return false;
  value = LittleDword(bytes, 0);
  return true;
}

// "PE\0\0", the file header and an optional header of a 32-bit magic.
bool PeHeaderAt(int64_t at) {
  uint8_t signature[sizeof kPeSignatureBytes];
  if (!TargetView().ReadAll(at, signature, sizeof signature)) return false;
  if (std::memcmp(signature, kPeSignatureBytes, sizeof signature) != 0) return false;
  uint16_t optionalSize = 0, magic = 0;
  if (!ViewWord(at + kOptionalSizeAt, optionalSize) || optionalSize < sizeof(uint16_t)) return false;
  if (!ViewWord(at + kPeHeaderSize, magic)) return false;
  return magic == kPe32Magic || magic == kPe32PlusMagic;
}

// The whole NE header, its tables behind it and inside the file, the
// segment records and the entry table within it, an alignment shift a
// loader can use.
bool NeHeaderAt(int64_t at) {
  TargetBytes& view = TargetView();
  if (!view.Contains(at, kNeHeaderSize)) return false;
  uint16_t value = 0;
  for (const uint32_t field : kNeTableOffsetsAt) {
    if (!ViewWord(at + field, value) || value < kNeHeaderSize || !view.Contains(at + value, 0)) return false;
  }
  uint16_t segmentTable = 0, segments = 0, entryTable = 0, entryLength = 0, shift = 0;
  ViewWord(at + kNeTableOffsetsAt[0], segmentTable);
  ViewWord(at + kNeSegmentCountAt, segments);
  ViewWord(at + kNeTableOffsetsAt[5], entryTable);
  ViewWord(at + kNeEntryLengthAt, entryLength);
  ViewWord(at + kNeAlignmentShiftAt, shift);
  return view.Contains(at + segmentTable, int64_t{segments} * kNeSegmentRecordSize) &&
         view.Contains(at + entryTable, entryLength) && shift <= kNeLargestAlignmentShift;
}

// A little-endian LE or LX header of format level 0 with a page size and
// its object table inside the file.
bool LeHeaderAt(int64_t at) {
  TargetBytes& view = TargetView();
  if (!view.Contains(at, kLeHeaderSize)) return false;
  uint16_t order = 0;
  uint32_t level = 0, pageSize = 0, objectTable = 0, objects = 0;
  ViewWord(at + kLeByteOrderAt, order);
  ViewDword(at + kLeFormatLevelAt, level);
  ViewDword(at + kLePageSizeAt, pageSize);
  ViewDword(at + kLeObjectTableAt, objectTable);
  ViewDword(at + kLeObjectCountAt, objects);
  return order == 0 && level == 0 && pageSize != 0 &&
         view.Contains(at + objectTable, int64_t{objects} * kLeObjectRecordSize);
}

}  // namespace

bool LeadsToExtendedProgram() {
  const int64_t at = target.header.LFAnew;
  uint8_t signature[2];
  if (at == 0 || !TargetView().ReadAll(at, signature, sizeof signature)) return false;
  const std::string kind{static_cast<char>(signature[0]), static_cast<char>(signature[1])};
  if (kind == "PE") return PeHeaderAt(at);
  if (kind == "NE") return NeHeaderAt(at);
  if (kind == "LE" || kind == "LX") return LeHeaderAt(at);
  return false;
}

bool DetectBarePe() {
  const DosHeader& h = target.header;
  if (h.raw[0] != 'M' || h.raw[1] != 'Z') return false;
  const uint64_t at = h.LFAnew;
  if (at == 0 || at + kBarePeMinimum > static_cast<uint64_t>(target.fileSize)) return false;
  if (!PeHeaderAt(static_cast<int64_t>(at))) return false;
  // The DOS fields describe no DOS program: no marks, relocations or image.
  PackerName.clear();
  PackerText.clear();
  target.reportNote.clear();
  target.RelocTable.clear();
  target.imageSize = 0;
  NewHeaderOffset = static_cast<uint32_t>(at);
  target.kindText = "PE";
  target.ExeKind = kKindPe;
  return true;
}

void ReleaseExtendedTables() { ReleaseNeTables(); }

// The quiet NE header analysis tells DPMI programs by their stub.
bool IsDpmiProgram() {
  LoadNeHeader();
  return NeTargetKind == kNeTargetDpmi;
}

}  // namespace veltron
