#include "exe/nereloc_listing.h"

#include <string>

#include "exe/address.h"
#include "exe/ne.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

constexpr int kRecordsPerPause = 16;
constexpr uint8_t kNop = 0x90;
constexpr uint8_t kFwait = 0x9B;
constexpr int kFpuSiteBytes = 8;
constexpr uint8_t kEsc = 27;

}  // namespace

void WriteEntry(const NeEntry& entry, TextSink& out) {
  out.Text(" entry:" + DecimalPadded(entry.ordinal, 3) + " Flag:" + PadLeft(Hex2(entry.flags), 3) +
           " segnr:" + PadLeft(Hex2(entry.segment), 3) + " Offset in Seg:" + PadLeft(Hex4(entry.offset), 6));
  out.EndLine();
}

void ShowRelocRecord(Examination& e, const NeRelocRecord& r, TextSink& out) {
  WriteRelocRecord(r, ResolveRelocRecord(e, r), e.reader.error, out);
}

void WriteRelocRecord(const NeRelocRecord& r, const RelocTarget& t, int16_t pendingError, TextSink& out) {
  // A record that reaches nothing shows "?" and its target word, and so does
  // one whose resolution reads nothing while an error is pending.
  const bool resolved = (t.error == kPendingErrorKept ? pendingError : t.error) == 0;
  out.Text("adrtyp=" + Hex2(r.addrType) + " Typ=" + Hex2(r.relocType) + " ofs=" + Hex4(r.offset) +
           " index=" + Hex4(r.index) + " target=" + Hex4(r.target) + " ");
  out.FileText(resolved ? t.text : std::string("?"));
  out.Text(":" + Hex4(resolved ? t.offset : r.target));
  out.EndLine();
}

void WriteRelocTargetDetails(const ProgramTables& tables, const RelocTarget& t, bool located, TextSink& out) {
  if (t.relocType != kRelocInternal) return;
  if (!located) {
    if (t.viaEntry) {
      WriteEntry(t.entry, out);
    } else {
      out.Text("Fixseg Reloc-Entry, Seg:#" + FormatLogicalAddress(kKindNe, 0, t.index, t.offset));
      out.EndLine();
      WriteNeSegment(tables, t.index, out);
    }
    return;
  }
  if (!t.segmentFound) return;
  out.Text("Search starts at segmentnr:Offset " + DecimalText(t.index) + ":" + Hex4(t.offset) + "=>" +
           Hex8(t.segStart) + "+" + Hex4(t.offset) + "=" + Hex8(t.fileAddr) + " size:" + Hex8(t.segSize));
  out.EndLine();
}

void WriteRelocTargetDetails(const ProgramTables& tables, const RelocTarget& t, TextSink& out) {
  WriteRelocTargetDetails(tables, t, false, out);
  WriteRelocTargetDetails(tables, t, true, out);
}

ViewEnd ShowRelocationListing(Examination& e, TextSink& out) {
  Reader& r = e.reader;
  out.Text("a)ll, n)othing, F)PU-locations, q)uit, esc");
  const uint8_t key = out.Key();
  out.EndLine();
  if (key == kEsc) return ViewEnd::kEndRun;
  if (key == 'Q') return ViewEnd::kBack;
  const bool all = key == 'A';
  const bool sites = key != 'N';
  for (uint32_t n = 1; n <= e.tables.layout.sectionCount; ++n) {
    NeSegment s{};
    if (!GetNeSegment(e, n, s)) return ViewEnd::kBack;
    uint16_t count = 0;
    if ((s.flags & kSegmentHasRelocs) != 0) {
      r.Seek(RelocationStart(e.tables, s));
      count = r.Word();
    }
    out.Text("Segment " + DecimalPadded(n, 4) + " ofs:" + Hex4(s.sector) + " at:" + Hex8(RelocationStart(e.tables, s)) +
             " Flags:" + Hex4(s.flags) + " Relocations:" + Hex4(count));
    out.EndLine();
    if (count > kMaxSegmentRelocs) return ViewEnd::kTooManyRelocations;
    const SegmentRelocs relocs = ReadSegmentRelocs(e, n);
    if (all) {
      for (uint32_t j = 1; j <= relocs.Held(); ++j) {
        ShowRelocRecord(e, relocs[j], out);
        if (j % kRecordsPerPause == 0 && !out.Redirected()) {
          out.Text(" >>");
          out.EndLine();
          if (out.Key() == kEsc) return ViewEnd::kBack;
        }
      }
    }
    if (sites) {
      for (uint32_t j = 1; j <= relocs.Held(); ++j) {
        const NeRelocRecord& record = relocs[j];
        if (record.relocType != kRelocOsFixupAdditive) continue;
        r.Seek(SegmentStart(e.tables, s) + record.offset);
        uint8_t bytes[kFpuSiteBytes];
        r.ReadBytes(bytes, sizeof bytes);
        out.Text("seg" + DecimalPadded(n, 3) + " " + Hex4(record.offset) + ":");
        for (const uint8_t b : bytes) out.Text(PadLeft(Hex2(b), 3));
        if (record.addrType != kAddrOffset16 || record.target != 0) {
          out.Text("unknown  FPU Relocation");
          out.EndLine();
        } else if (bytes[0] == kNop && bytes[1] == kFwait) {
          out.Text(" Nop  ,Fwait ");
          out.EndLine();
        } else if (bytes[0] == kFwait) {
          out.Text(" Fwait,");
          out.EndLine();
        } else {
          out.EndLine();
          return ViewEnd::kWrongFpuRelocation;
        }
      }
    }
  }
  return ViewEnd::kBack;
}

}  // namespace veltron
