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

bool DetectBarePe() {
  const DosHeader& h = target.header;
  if (h.raw[0] != 'M' || h.raw[1] != 'Z') return false;
  const uint64_t at = h.LFAnew;
  if (at == 0 || at + kBarePeMinimum > static_cast<uint64_t>(target.fileSize)) return false;
  SeekTarget(static_cast<uint32_t>(at));
  for (const uint8_t expected : kPeSignatureBytes) {
    if (ReadTargetByte() != expected) return false;
  }
  SeekTarget(static_cast<uint32_t>(at + kOptionalSizeAt));
  if (ReadTargetWord() < sizeof(uint16_t)) return false;
  SeekTarget(static_cast<uint32_t>(at + kPeHeaderSize));
  const uint16_t magic = ReadTargetWord();
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return false;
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
