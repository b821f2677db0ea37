#include "repair/nemode.h"

#include "driver/options.h"
#include "driver/startup.h"
#include "driver/target.h"
#include "exe/exthdr.h"
#include "exe/ne.h"
#include "exe/nereloc.h"
#include "exe/pe.h"
#include "exe/segments.h"
#include "repair/crt.h"
#include "repair/identify.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/console.h"
#include "support/format.h"

namespace veltron {

namespace {

constexpr uint32_t kFarCallLength = 5;
constexpr const char* kBorlandMarkText = " Bor";

// The System unit's copyright text, searched in the segment of the first
// unit the entry point calls.
constexpr uint8_t kBorlandRuntimeText[] = {'P', 'o', 'r', 't', 'i', 'o', 'n', 's', ' ', 'C', 'o', 'p', 'y',
                                           'r', 'i', 'g', 'h', 't', ' ', '(', 'c', ')', ' ', '1', '9', '8',
                                           '3', ',', '9', '2', ' ', 'B', 'o', 'r', 'l', 'a', 'n', 'd'};

// The stub's terminating zero byte shows as a blank, as on the DOS screen.
void WriteShownText(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) c = c == 0 ? ' ' : c;
  WriteFileText(shown);
}

}  // namespace

void AnalyseNeProgram(bool verbose) {
  AnalyseNeHeader(ViewMode::Quiet);
  if (ErrorCode != 0 || !verbose) return;
  WriteShownText(NeTargetName);
  if (NeTargetKind != kNeTargetDpmi && NeTargetKind != kNeTargetWindows) return;

  const RunOptions& o = runOptions;
  bool borlandRuntime = false;
  if (o.neCallListing) {
    EndReportLine();
    ShowNeSegment(1);
    PagePause();
  }
  const uint32_t entrySegment = NeHeader.entryPoint >> 16;
  const uint32_t chainStart = static_cast<uint32_t>(entryFileAddress);
  const uint32_t chainEnd = ExtendedLayout.entrySectionEnd;
  uint32_t internalCalls = 0;
  // The chain ends at the first instruction that is no far call, or at the
  // end of the entry point's segment.
  for (uint32_t n = 0;; ++n) {
    const uint32_t a = chainStart + kFarCallLength * n;
    if (o.neCallListing) WriteText(PadLeft("Call/JMP Nr", 19) + DecimalPadded(n, 3) + " at address:" + Hex8(a));
    SeekTarget(a);
    if (ErrorCode != 0) return;
    const uint8_t op = ReadTargetByte();
    const uint16_t w1 = ReadTargetWord();
    const uint16_t w2 = ReadTargetWord();
    if (o.neCallListing) {
      WriteText(PadLeft(Hex2(op), 4) + PadLeft(Hex4(w2), 6) + ":" + Hex4(w1));
      EndReportLine();
    }
    if (op != kFarCall || a + kFarCallLength > chainEnd) break;

    NeRelocRecord record{};
    uint32_t position = 0;
    if (!FindSegmentReloc(entrySegment, ExtendedLayout.entryOffset + kFarCallLength * n + 1, record, position)) break;
    if (ErrorCode > 0) return;
    if (o.neCallListing) {
      ShowRelocRecord(record);
      PagePause();
    }
    const RelocTarget t = ResolveRelocTarget(record, o.neRelocDetails);
    if (o.neRelocDetails) PagePause();
    if (ErrorCode != 0) return;
    if (record.addrType != kAddrFarPointer || record.relocType != kRelocInternal) continue;
    ++internalCalls;
    if (internalCalls == 1) {
      int32_t found = 0;
      borlandRuntime = SearchPattern(static_cast<int32_t>(t.segStart), t.segSize, kBorlandRuntimeText, found);
      if (ErrorCode != 0) return;
      if (borlandRuntime) {
        WriteText(kBorlandMarkText);
        compilerText = kBp7Text;
      } else {
        compilerText = kNoPascalText;
      }
    } else if (borlandRuntime) {
      CrtLocation& c = crtLocation;
      c.crtFound = MatchAt(static_cast<int32_t>(t.fileAddr), kCrtInitNe);
      if (ErrorCode != 0) return;
      if (c.crtFound) {
        c.initAddress = static_cast<int32_t>(t.fileAddr);
        c.crtSegStart = static_cast<int32_t>(t.segStart);
        c.crtSegment = t.index;
        return;
      }
    }
  }
  WriteText(" " + compilerText);
}

}  // namespace veltron
