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

NeFindings AnalyseNeProgram(Analysis& a) {
  NeFindings f;
  Examination& e = a.exam;
  Reader& r = e.reader;
  const ProgramTables& t = e.tables;
  LoadNeHeader(e);
  if (r.error != 0) return f;
  f.headerRead = true;
  f.targetKind = t.ne.targetKind;
  f.targetName = t.ne.targetName;
  if (f.targetKind != kNeTargetDpmi && f.targetKind != kNeTargetWindows) return f;

  const uint32_t entrySegment = t.ne.header.entryPoint >> 16;
  const uint32_t chainStart = static_cast<uint32_t>(t.entryFileAddress);
  const uint32_t chainEnd = t.layout.entrySectionEnd;
  uint32_t internalCalls = 0;
  f.end = NeChainEnd::kError;
  // The chain ends at the first instruction that is no far call, or at the
  // end of the entry point's segment.
  for (uint32_t n = 0;; ++n) {
    NeChainCall& call = f.chain.emplace_back();
    call.number = n;
    call.address = chainStart + kFarCallLength * n;
    r.Seek(call.address);
    if (r.error != 0) return f;
    call.read = true;
    call.opcode = r.Byte();
    call.offsetWord = r.Word();
    call.segmentWord = r.Word();
    if (call.opcode != kFarCall || call.address + kFarCallLength > chainEnd) break;

    uint32_t position = 0;
    if (!FindSegmentReloc(e, entrySegment, t.layout.entryOffset + kFarCallLength * n + 1, call.record, position)) {
      break;
    }
    call.relocated = true;
    if (r.error > 0) return f;
    call.target = ResolveRelocTarget(e, call.record);
    call.resolved = true;
    if (r.error != 0) {
      call.resolveFailed = true;
      return f;
    }
    const RelocTarget& target = call.target;
    if (call.record.addrType != kAddrFarPointer || call.record.relocType != kRelocInternal) continue;
    ++internalCalls;
    const MatchTraceScope trace(a, call.trace);
    if (internalCalls == 1) {
      call.runtimeSearch = true;
      int32_t found = 0;
      f.borlandRuntime =
          SearchPattern(a, static_cast<int32_t>(target.segStart), target.segSize, kBorlandRuntimeText, found);
      if (r.error != 0) return f;
      a.compilerText = f.borlandRuntime ? kBp7Text : kNoPascalText;
      f.compilerText = a.compilerText;
    } else if (f.borlandRuntime) {
      CrtLocation& c = a.crt;
      c.crtFound = MatchAt(a, static_cast<int32_t>(target.fileAddr), kCrtInitNe);
      if (r.error != 0) return f;
      if (c.crtFound) {
        c.initAddress = static_cast<int32_t>(target.fileAddr);
        c.crtSegStart = static_cast<int32_t>(target.segStart);
        c.crtSegment = target.index;
        f.end = NeChainEnd::kCrtFound;
        return f;
      }
    }
  }
  f.end = NeChainEnd::kEnded;
  f.compilerText = a.compilerText;
  return f;
}

}  // namespace veltron
