#include "driver/report.h"

#include <algorithm>

#include "driver/select.h"
#include "exe/ne.h"
#include "exe/nereloc.h"
#include "exe/nereloc_listing.h"
#include "repair/crt.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/format.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

// --- Texts of the CRT analysis and the verdicts ---

constexpr char kSeveralCalibrationsText[] = " occurances of possibly faulty delay init in file detected";
constexpr char kOnlyOriginalText[] = " This program can analyze only BP7-Files with original CRT-Unit";
constexpr char kNoCrtAtAllText[] = ", No CRT";
constexpr char kNoOriginalCrtText[] = " No Original CRT detected";
constexpr char kNotText[] = " No";
constexpr char kOriginalText[] = " Original ";
constexpr char kDpmiText[] = "DPMI-";
constexpr char kCrtText[] = "CRT";
constexpr char kDelayNotCalledText[] = ", No Call to Delay function detected";
constexpr char kDelayCalledText[] = ", Programm uses Delay-Function";
constexpr char kDivisorAtText[] = ", Divisor at";
constexpr char kAlreadyPatchedText[] = " This program is already patched";
constexpr char kOverflowText[] = " Overflow on Pentium II/III/Athlon will occur with ";
constexpr char kK62Text[] = ", K6-2: ";
constexpr char kMhzText[] = " MHz";
constexpr char kLoopChangedText[] = " Delayloop has been changed";
constexpr char kRepairedVerdict[] = " Zep-CRT-Patch V1.2";
constexpr char kWholeCountVerdict[] = " CRT-Patch 32-bit Delay";
constexpr char kNoOverflowText[] = " No overflow at any processor speed";
constexpr char kZepVerdict[] = " Zep-CRT";
constexpr char kNoCrtVerdict[] = " No CRT";
constexpr char kUnknownVerdict[] = " unknown CRT";

// --- Texts of the PE identification ---

// A header value and the text the line shows for it.
struct ValueText {
  uint16_t value;
  const char* text;
};
constexpr ValueText kPeMagicTexts[] = {{0x010B, "32"}, {0x020B, "32+"}};
constexpr const char* kPeNotValidText = "not valid";
constexpr const char* kPeLinkerText = " Link V";
constexpr ValueText kPeSubsystemTexts[] = {{2, " GUI"}, {3, " CON"}};
constexpr const char* kPeDpmi32Text = " DPMI32";
constexpr const char* kPeBorlandText = " Bor";
constexpr const char* kPeDelphiText = " Delphi";
constexpr const char* kPeBorlandCppText = " BC++";
constexpr const char* kPeMicrosoftText = " MS";
constexpr const char* kPeVisualBasicText = " VB";

// --- Texts of the NE runtime search ---

constexpr const char* kBorlandMarkText = " Bor";

template <size_t N>
const char* TextOfValue(const ValueText (&table)[N], uint16_t value, const char* otherwise) {
  for (const ValueText& row : table) {
    if (row.value == value) return row.text;
  }
  return otherwise;
}

}  // namespace

void WriteDosCompiler(const DosCompilerFindings& f, TextSink& out) {
  WriteMatchTrace(f.trace, out);
  out.Text(" " + f.shownText);
  if (f.self) out.Text(kSelfText);
}

void WritePeFindings(const PeFindings& f, TextSink& out) {
  out.Text(TextOfValue(kPeMagicTexts, f.magic, kPeNotValidText));
  out.Text(kPeLinkerText + DecimalText(f.linkerMajor) + "." + DecimalPadded(f.linkerMinor, -2));
  out.Text(TextOfValue(kPeSubsystemTexts, f.subsystem, ""));
  WriteMatchTrace(f.stubTrace, out);
  if (f.dpmi32) out.Text(kPeDpmi32Text);
  if (f.borland) {
    out.Text(kPeBorlandText);
    if (f.delphi) out.Text(kPeDelphiText);
    WriteMatchTrace(f.textTrace, out);
    if (f.borlandCpp) out.Text(kPeBorlandCppText);
  }
  if (f.microsoft) {
    out.Text(kPeMicrosoftText);
    WriteMatchTrace(f.runtimeTrace, out);
    if (f.visualBasic) out.Text(kPeVisualBasicText + f.visualBasicVersion);
  }
  if (!f.packer.empty()) out.Text(" " + f.packer);
}

std::string ShownText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) c = c == 0 ? ' ' : c;
  return shown;
}

std::string ShownNeCompiler(const NeFindings& f) {
  return f.headerRead && f.end == NeChainEnd::kEnded ? f.compilerText : std::string();
}

std::string CrtKindText(CrtKind kind, const CrtLocation& c) {
  switch (kind) {
    case CrtKind::kRepaired: return kRepairedVerdict;
    case CrtKind::kRepairedWholeCount: return kWholeCountVerdict;
    case CrtKind::kZep: return kZepVerdict;
    case CrtKind::kNoCrt: return kNoCrtVerdict;
    case CrtKind::kUnknown: return kUnknownVerdict;
    case CrtKind::kNone: return {};
    case CrtKind::kOriginal: break;
  }
  // The findings line names the stock unit (or one that only looks like it).
  if (!c.calibrationAtPlace || c.patchMarkFound) return {};
  return std::string(c.genuineCrt ? "" : kNotText) + kOriginalText + (c.ne ? kDpmiText : "") + kCrtText;
}

void WriteNeFindings(const NeFindings& f, int16_t pendingError, const ProgramTables& analysed,
                     const ReportWriteOptions& o, TextSink& out) {
  if (!f.headerRead) return;
  // The stub's terminating zero byte shows as a blank.
  out.FileText(ShownText(f.targetName));
  if (f.end == NeChainEnd::kNotFollowed) return;
  const bool listing = o.neCallListing;
  const bool details = o.neRelocDetails;
  // The error pending as the listing goes: a segment it names that the
  // program lacks leaves 24, as its view does.
  int16_t pending = pendingError;
  auto segmentShown = [&](uint32_t n) {
    NeSegment segment{};
    if (!LookupNeSegment(analysed, n, segment)) pending = kErrSegmentNumber;
  };
  if (listing) {
    out.EndReportLine();
    segmentShown(1);
    WriteNeSegment(analysed, 1, out);
    out.PagePause();
  }
  for (size_t i = 0; i < f.chain.size(); ++i) {
    const NeChainCall& call = f.chain[i];
    const bool last = i + 1 == f.chain.size();
    if (listing) out.Text(PadLeft("Call/JMP Nr", 19) + DecimalPadded(call.number, 3) + " at address:" + Hex8(call.address));
    if (!call.read) return;
    if (listing) {
      out.Text(PadLeft(Hex2(call.opcode), 4) + PadLeft(Hex4(call.segmentWord), 6) + ":" + Hex4(call.offsetWord));
      out.EndReportLine();
    }
    if (!call.relocated) break;
    if (!call.resolved) return;
    if (listing) {
      WriteRelocRecord(call.record, call.target, pending, out);
      out.PagePause();
    }
    if (details) {
      const RelocTarget& t = call.target;
      // The details of an internal record that names its segment show that segment.
      if (t.relocType == kRelocInternal && !t.viaEntry) segmentShown(t.index);
      WriteRelocTargetDetails(analysed, t, out);
      out.PagePause();
    }
    if (call.resolveFailed) return;
    WriteMatchTrace(call.trace, out);
    if (last && f.end == NeChainEnd::kError) return;
    if (call.runtimeSearch && f.borlandRuntime) out.Text(kBorlandMarkText);
  }
  const std::string compiler = ShownNeCompiler(f);
  if (!compiler.empty()) out.Text(" " + compiler);
}

void WriteCrtFindings(const CrtLocation& c, TextSink& out) {
  WriteMatchTrace(c.unitTrace, out);
  if (!c.calibrationAtPlace || c.patchMarkFound) return;
  out.EndReportLine();
  WriteMatchTrace(c.delayTrace, out);
  out.Text(CrtKindText(KindOfCrt(c), c));
  if (c.delayProcOk) out.Text(c.delayUsed == 0 ? kDelayNotCalledText : kDelayCalledText);
  out.Text(kDivisorAtText);
  out.Text(PadLeft(Hex4(static_cast<uint16_t>(c.divisorAddress - c.searchStart)), 5));
  out.Text(": " + DecimalPadded(c.divisor, 5));
  out.EndReportLine();
  if (!c.divisorIs55) {
    out.Text(kAlreadyPatchedText);
    out.EndReportLine();
  }
  if (c.delayLoopOk) {
    WriteOverflowLine(PredictOverflow(c), out);
  } else {
    out.Text(kLoopChangedText);
  }
  out.EndReportLine();
}

void WriteOverflowLine(const OverflowPrediction& p, TextSink& out) {
  if (p.kind == OverflowPrediction::Kind::kNever) {
    out.Text(kNoOverflowText);
  } else if (p.kind == OverflowPrediction::Kind::kAt) {
    out.Text(kOverflowText + DecimalText(p.pentium) + kMhzText + kK62Text + DecimalText(p.k62) + kMhzText);
  }
}

void WriteCrtVerdict(const CrtLocation& c, const ReportWriteOptions& o, TextSink& out) {
  const CrtKind kind = KindOfCrt(c);
  switch (kind) {
    case CrtKind::kRepaired:
    case CrtKind::kRepairedWholeCount: {
      out.Text(CrtKindText(kind, c));
      const OverflowPrediction overflow = PredictOverflow(c);
      if (overflow.kind != OverflowPrediction::Kind::kUnknown) {
        out.EndReportLine();
        WriteOverflowLine(overflow, out);
      }
      // The renewal's dialogue (only the earlier repair is renewable) begins on a line of its own.
      if (o.offerPatch && c.renewable) out.EndReportLine();
      break;
    }
    case CrtKind::kZep:
    case CrtKind::kNoCrt:
    case CrtKind::kUnknown: out.Text(CrtKindText(kind, c)); break;
    case CrtKind::kNone: break;
    case CrtKind::kOriginal: break;
  }
}

void WriteDosCrt(const DosCrtFindings& f, const CrtLocation& crt, const ReportWriteOptions& o, TextSink& out) {
  if (!f.searched) return;
  WriteMatchTrace(f.countTrace, out);
  if (f.calibrations > 1) {
    out.EndReportLine();
    out.Text(" " + DecimalText(f.calibrations) + kSeveralCalibrationsText);
    out.EndReportLine();
    out.Text(kOnlyOriginalText);
    out.EndReportLine();
  }
  WriteMatchTrace(f.chainTrace, out);
  if (f.unitAnalysed) {
    WriteCrtFindings(crt, out);
    WriteCrtVerdict(crt, o, out);
  } else if (f.calibrations == 0) {
    out.Text(kNoCrtAtAllText);
  } else {
    out.Text(kNoOriginalCrtText);
    out.EndReportLine();
  }
}

void WriteBruteCount(const BruteFindings& f, TextSink& out) {
  if (f.self) {
    out.Text(" oh, it' me, don't patch me!");
    return;
  }
  WriteMatchTrace(f.countTrace, out);
  if (f.count == 0) return;
  out.EndLine();
  out.Text(" " + DecimalText(f.count) + kSeveralCalibrationsText);
}

void WriteProgramFindings(const ProgramFindings& f, const ProgramTables& analysed, const ReportWriteOptions& o,
                          TextSink& out) {
  switch (f.route) {
    case AnalysisRoute::kNone: return;
    case AnalysisRoute::kBrute:
      // A run that asks nothing (/X, --no-dialog, --json) only counts.
      WriteBruteCount(f.brute, out);
      return;
    case AnalysisRoute::kDos: WriteDosCompiler(f.dos, out); break;
    case AnalysisRoute::kPe: WritePeFindings(f.pe, out); break;
    case AnalysisRoute::kNe: WriteNeFindings(f.ne, f.pendingError, analysed, o, out); break;
    case AnalysisRoute::kOtherFormat:
      out.Text(kOtherFormatText);
      out.Text(std::string(" ") + kNoPascalText);
      break;
  }
  if (f.error != 0) {
    out.Text(" " + ErrorText(f.error));
    return;
  }
  if (f.route == AnalysisRoute::kDos) {
    WriteDosCrt(f.dosCrt, f.crt, o, out);
  } else if (f.crtAnalysed) {
    WriteCrtFindings(f.crt, out);
    WriteCrtVerdict(f.crt, o, out);
  }
}

OfferedRepair RepairOfferedAfter(const FileReport& report, bool offerPatch) {
  if (!offerPatch || !report.analysed || report.openError != 0) return OfferedRepair::kNone;
  // A marked program shows its findings only when they are its unpacked program's.
  if (!report.packerMark.empty() && (!report.unpacked || !report.innerMark.empty())) return OfferedRepair::kNone;
  const ProgramFindings& f = report.program;
  if (f.route == AnalysisRoute::kBrute) return OfferedRepair::kBrutePatch;
  if (f.route == AnalysisRoute::kNone || f.error != 0 || !f.crtAnalysed) return OfferedRepair::kNone;
  const CrtKind kind = KindOfCrt(f.crt);
  if (kind == CrtKind::kOriginal || (kind == CrtKind::kRepaired && f.crt.renewable)) return OfferedRepair::kCrtDialogue;
  return OfferedRepair::kNone;
}

namespace {

// The columns of the report line: the size ends in column 23, the error
// text of a line without size begins in column 19.
constexpr size_t kSizeColumnEnd = 23;
constexpr size_t kErrorTextColumn = 18;

// The name as the screen shows it, then blanks up to the column end (at
// least one): a name too wide for that stands on a line of its own, and
// the next line begins with the blanks, so that the columns behind the
// name line up whatever its width.
void WriteNameColumn(const std::string& name, size_t end, TextSink& out) {
  const size_t width = out.FileText(name);
  size_t at = width;
  if (width + 1 > end) {
    out.EndReportLine();
    at = 0;
  }
  out.Text(std::string(end - at, ' '));
}

}  // namespace

void WriteErrorLineName(const std::string& name, TextSink& out) { WriteNameColumn(name, kErrorTextColumn, out); }

void WriteReportLine(const FileReport& report, const ProgramTables& analysed, const ReportWriteOptions& o,
                     std::string& lastPath, TextSink& out) {
  WritePathBlock(report.dir, lastPath, out);
  WriteReportBody(report, analysed, o, out);
}

void WriteReportBody(const FileReport& report, const ProgramTables& analysed, const ReportWriteOptions& o,
                     TextSink& out) {
  if (report.openError != 0) {
    WriteErrorLineName(report.entry.name, out);
    out.Text(ErrorText(report.openError));
    return;
  }
  // A size wider than its ten columns takes the blanks in front of it.
  const std::string size = GroupedDecimal(report.size);
  WriteNameColumn(report.entry.name, kSizeColumnEnd - std::min(size.size(), kSizeColumnEnd), out);
  out.Text(size + " ");
  out.Text(DateTimeText(report.entry));
  out.FileText(report.kindText);
  if (!report.packerMark.empty()) {
    out.Text(" " + report.packerMark);
    if (!report.unpackProblem.empty()) out.Text(" " + report.unpackProblem);
    if (!report.innerMark.empty()) out.Text(" " + report.innerMark);
    if (!report.unpacked || !report.innerMark.empty()) return;
  }
  WriteProgramFindings(report.program, analysed, o, out);
}

void WritePathBlock(const std::string& dir, std::string& lastPath, TextSink& out) {
  if (dir == lastPath) return;
  out.EndReportLine();
  out.Text("Path: ");
  out.FileText(dir);
  out.EndReportLine();
  lastPath = dir;
}

}  // namespace veltron
