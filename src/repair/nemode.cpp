#include "repair/nemode.h"

#include "exe/exthdr.h"
#include "exe/ne.h"
#include "exe/nereloc.h"
#include "exe/pe.h"
#include "exe/segments.h"
#include "repair/crt.h"
#include "repair/identify.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "target/target.h"

namespace veltron {

namespace {

// The System unit's copyright text, searched in the segment of the first
// unit the entry point calls.
constexpr uint8_t kBorlandRuntimeText[] = {'P', 'o', 'r', 't', 'i', 'o', 'n', 's', ' ', 'C', 'o', 'p', 'y',
                                           'r', 'i', 'g', 'h', 't', ' ', '(', 'c', ')', ' ', '1', '9', '8',
                                           '3', ',', '9', '2', ' ', 'B', 'o', 'r', 'l', 'a', 'n', 'd'};

}  // namespace

NeFindings AnalyseNeProgram() {
  NeFindings f;
  LoadNeHeader();
  if (ErrorCode != 0) return f;
  f.headerRead = true;
  f.targetKind = NeTargetKind;
  f.targetName = NeTargetName;
  if (NeTargetKind != kNeTargetDpmi && NeTargetKind != kNeTargetWindows) return f;

  const uint32_t entrySegment = NeHeader.entryPoint >> 16;
  const uint32_t chainStart = static_cast<uint32_t>(entryFileAddress);
  const uint32_t chainEnd = ExtendedLayout.entrySectionEnd;
  uint32_t internalCalls = 0;
  f.end = NeChainEnd::kError;
  // The chain ends at the first instruction that is no far call, or at the
  // end of the entry point's segment.
  for (uint32_t n = 0;; ++n) {
    NeChainCall& call = f.chain.emplace_back();
    call.number = n;
    call.address = chainStart + kFarCallLength * n;
    SeekTarget(call.address);
    if (ErrorCode != 0) return f;
    call.read = true;
    call.opcode = ReadTargetByte();
    call.offsetWord = ReadTargetWord();
    call.segmentWord = ReadTargetWord();
    if (call.opcode != kFarCall || call.address + kFarCallLength > chainEnd) break;

    uint32_t position = 0;
    if (!FindSegmentReloc(entrySegment, ExtendedLayout.entryOffset + kFarCallLength * n + 1, call.record, position)) {
      break;
    }
    call.relocated = true;
    if (ErrorCode > 0) return f;
    call.target = ResolveRelocTarget(call.record, false);
    call.resolved = true;
    if (ErrorCode != 0) {
      call.resolveFailed = true;
      return f;
    }
    const RelocTarget& t = call.target;
    if (call.record.addrType != kAddrFarPointer || call.record.relocType != kRelocInternal) continue;
    ++internalCalls;
    const MatchTraceScope trace(call.trace);
    if (internalCalls == 1) {
      call.runtimeSearch = true;
      int32_t found = 0;
      f.borlandRuntime = SearchPattern(static_cast<int32_t>(t.segStart), t.segSize, kBorlandRuntimeText, found);
      if (ErrorCode != 0) return f;
      compilerText = f.borlandRuntime ? kBp7Text : kNoPascalText;
      f.compilerText = compilerText;
    } else if (f.borlandRuntime) {
      CrtLocation& c = crtLocation;
      c.crtFound = MatchAt(static_cast<int32_t>(t.fileAddr), kCrtInitNe);
      if (ErrorCode != 0) return f;
      if (c.crtFound) {
        c.initAddress = static_cast<int32_t>(t.fileAddr);
        c.crtSegStart = static_cast<int32_t>(t.segStart);
        c.crtSegment = t.index;
        f.end = NeChainEnd::kCrtFound;
        return f;
      }
    }
  }
  f.end = NeChainEnd::kEnded;
  f.compilerText = compilerText;
  return f;
}

}  // namespace veltron
