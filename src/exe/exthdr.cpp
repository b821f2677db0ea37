#include "exe/exthdr.h"

#include <cstring>

#include "driver/target.h"
#include "exe/ne.h"
#include "exe/packer.h"
#include "exe/pe.h"
#include "support/console.h"
#include "support/format.h"
#include "support/monitor_hook.h"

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

}  // namespace

void NoteUnknownOem(ViewMode mode) {
  target.reportNote = PackerName;
  if (!target.reportNote.empty()) return;
  target.reportNote = "unknown OEM";
  // The monitor is offered only while keys can still come: after the end of
  // piped input it would read Esc and end the whole run, leaving every
  // later file unreported.
  if (mode != ViewMode::FromMonitor && !InputEnded()) OpenMonitor('D', 0);
}

void DetectExtendedHeader(ViewMode mode, int16_t& error) {
  const DosHeader& h = target.header;
  const bool oemFields = h.OEMid != 0 || h.OEMINFO != 0;
  NewHeaderOffset = h.LFAnew;
  error = 0;
  if (NewHeaderOffset == 0 || static_cast<int64_t>(NewHeaderOffset) > target.fileSize) {
    if (oemFields) {
      NoteUnknownOem(mode);
    } else {
      error = kErrSearchStart;
    }
    return;
  }
  SeekTarget(NewHeaderOffset);
  if (ErrorCode != 0) return;
  const char first = static_cast<char>(ReadTargetByte());
  const char second = static_cast<char>(ReadTargetByte());
  target.kindText = {first, second};
  for (const KindSignature& entry : kKindSignatures) {
    if (target.kindText == entry.signature) {
      target.ExeKind = entry.kind;
      break;
    }
  }
  if (mode == ViewMode::Quiet) return;
  WriteText(Hex8(NewHeaderOffset) + "  ");
  WriteFileText(target.kindText);
  WriteText("-EXE with Extended Header");
  EndLine();
  switch (target.ExeKind) {
    case kKindPe:
      ShowPeHeader(mode);
      break;
    case kKindNe:
      AnalyseNeHeader(mode);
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
      NoteUnknownOem(mode);
      break;
  }
}

void ReleaseExtendedTables() { ReleaseNeTables(); }

// The quiet NE header analysis tells DPMI programs by their stub.
bool IsDpmiProgram() {
  AnalyseNeHeader(ViewMode::Quiet);
  return NeTargetKind == kNeTargetDpmi;
}

}  // namespace veltron
