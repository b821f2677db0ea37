#include "driver/report.h"

#include <algorithm>

#include "driver/options.h"
#include "driver/select.h"
#include "exe/ne.h"
#include "exe/nereloc.h"
#include "exe/packer.h"
#include "exe/unpack_target.h"
#include "repair/crt.h"
#include "repair/identify.h"
#include "repair/nemode.h"
#include "repair/repair.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "support/console.h"
#include "support/format.h"
#include "support/paging.h"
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

void WriteDosCompiler(const DosCompilerFindings& f) {
  WriteMatchTrace(f.trace);
  WriteText(" " + f.shownText);
  if (f.self) WriteText(kSelfText);
}

void WritePeFindings(const PeFindings& f) {
  WriteText(TextOfValue(kPeMagicTexts, f.magic, kPeNotValidText));
  WriteText(kPeLinkerText + DecimalText(f.linkerMajor) + "." + DecimalPadded(f.linkerMinor, -2));
  WriteText(TextOfValue(kPeSubsystemTexts, f.subsystem, ""));
  WriteMatchTrace(f.stubTrace);
  if (f.dpmi32) WriteText(kPeDpmi32Text);
  if (f.borland) {
    WriteText(kPeBorlandText);
    if (f.delphi) WriteText(kPeDelphiText);
    WriteMatchTrace(f.textTrace);
    if (f.borlandCpp) WriteText(kPeBorlandCppText);
  }
  if (f.microsoft) {
    WriteText(kPeMicrosoftText);
    WriteMatchTrace(f.runtimeTrace);
    if (f.visualBasic) WriteText(kPeVisualBasicText + f.visualBasicVersion);
  }
  if (!f.packer.empty()) WriteText(" " + f.packer);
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

void WriteNeFindings(const NeFindings& f) {
  if (!f.headerRead) return;
  // The stub's terminating zero byte shows as a blank.
  WriteFileText(ShownText(f.targetName));
  if (f.end == NeChainEnd::kNotFollowed) return;
  const bool listing = runOptions.neCallListing;
  const bool details = runOptions.neRelocDetails;
  if (listing) {
    EndReportLine();
    ShowNeSegment(1);
    PagePause();
  }
  for (size_t i = 0; i < f.chain.size(); ++i) {
    const NeChainCall& call = f.chain[i];
    const bool last = i + 1 == f.chain.size();
    if (listing) WriteText(PadLeft("Call/JMP Nr", 19) + DecimalPadded(call.number, 3) + " at address:" + Hex8(call.address));
    if (!call.read) return;
    if (listing) {
      WriteText(PadLeft(Hex2(call.opcode), 4) + PadLeft(Hex4(call.segmentWord), 6) + ":" + Hex4(call.offsetWord));
      EndReportLine();
    }
    if (!call.relocated) break;
    if (!call.resolved) return;
    if (listing) {
      ShowRelocRecord(call.record);
      PagePause();
    }
    if (details) {
      ShowRelocTargetDetails(call.target);
      PagePause();
    }
    if (call.resolveFailed) return;
    WriteMatchTrace(call.trace);
    if (last && f.end == NeChainEnd::kError) return;
    if (call.runtimeSearch && f.borlandRuntime) WriteText(kBorlandMarkText);
  }
  const std::string compiler = ShownNeCompiler(f);
  if (!compiler.empty()) WriteText(" " + compiler);
}

void WriteCrtFindings(const CrtLocation& c) {
  WriteMatchTrace(c.unitTrace);
  if (!c.calibrationAtPlace || c.patchMarkFound) return;
  EndReportLine();
  WriteMatchTrace(c.delayTrace);
  WriteText(CrtKindText(KindOfCrt(c), c));
  if (c.delayProcOk) WriteText(c.delayUsed == 0 ? kDelayNotCalledText : kDelayCalledText);
  WriteText(kDivisorAtText);
  WriteText(PadLeft(Hex4(static_cast<uint16_t>(c.divisorAddress - c.searchStart)), 5));
  WriteText(": " + DecimalPadded(c.divisor, 5));
  EndReportLine();
  if (!c.divisorIs55) {
    WriteText(kAlreadyPatchedText);
    EndReportLine();
  }
  if (c.delayLoopOk) {
    WriteOverflowLine(PredictOverflow(c));
  } else {
    WriteText(kLoopChangedText);
  }
  EndReportLine();
}

void WriteOverflowLine(const OverflowPrediction& p) {
  if (p.kind == OverflowPrediction::Kind::kNever) {
    WriteText(kNoOverflowText);
  } else if (p.kind == OverflowPrediction::Kind::kAt) {
    WriteText(kOverflowText + DecimalText(p.pentium) + kMhzText + kK62Text + DecimalText(p.k62) + kMhzText);
  }
}

void WriteCrtVerdict(const CrtLocation& c) {
  const CrtKind kind = KindOfCrt(c);
  switch (kind) {
    case CrtKind::kRepaired:
      WriteText(CrtKindText(kind, c));
      if (PredictOverflow(c).kind != OverflowPrediction::Kind::kUnknown) {
        EndReportLine();
        WriteOverflowLine(PredictOverflow(c));
      }
      if (runOptions.offerPatch && c.renewable) {
        EndReportLine();
        RepairDialogue();
      }
      break;
    case CrtKind::kRepairedWholeCount:
      WriteText(CrtKindText(kind, c));
      EndReportLine();
      WriteOverflowLine(PredictOverflow(c));
      break;
    case CrtKind::kZep:
    case CrtKind::kNoCrt:
    case CrtKind::kUnknown: WriteText(CrtKindText(kind, c)); break;
    case CrtKind::kNone: break;
    case CrtKind::kOriginal:
      if (runOptions.offerPatch) RepairDialogue();
      break;
  }
}

void WriteDosCrt(const DosCrtFindings& f, const CrtLocation& crt) {
  if (!f.searched) return;
  WriteMatchTrace(f.countTrace);
  if (f.calibrations > 1) {
    EndReportLine();
    WriteText(" " + DecimalText(f.calibrations) + kSeveralCalibrationsText);
    EndReportLine();
    WriteText(kOnlyOriginalText);
    EndReportLine();
  }
  WriteMatchTrace(f.chainTrace);
  if (f.unitAnalysed) {
    WriteCrtFindings(crt);
    WriteCrtVerdict(crt);
  } else if (f.calibrations == 0) {
    WriteText(kNoCrtAtAllText);
  } else {
    WriteText(kNoOriginalCrtText);
    EndReportLine();
  }
}

void FindProgram(ProgramFindings& f) {
  if (runOptions.bruteForce) {
    f.route = AnalysisRoute::kBrute;
    f.brute = FindBruteCalibrations();
    return;
  }
  if (target.ExeKind == kKindDos) {
    f.route = AnalysisRoute::kDos;
    f.dos = IdentifyDosCompiler();
    f.error = ErrorCode;
    if (f.error == 0 && compilerText == kBp7Text) {
      f.dosCrt = AnalyseDosCrt();
      f.crtAnalysed = f.dosCrt.unitAnalysed;
    }
  } else {
    f.route = IdentifyExtendedExe(f);
    f.error = ErrorCode;
    if (f.error == 0 && compilerText == kBp7Text && crtLocation.crtFound) {
      AnalyseCrtUnit();
      f.crtAnalysed = true;
    }
  }
  if (f.crtAnalysed) f.crt = crtLocation;
}

void WriteProgramFindings(const ProgramFindings& f) {
  switch (f.route) {
    case AnalysisRoute::kNone: return;
    case AnalysisRoute::kBrute:
      WriteBruteCount(f.brute);
      // A run that asks nothing (/X, --no-dialog, --json) only counts.
      if (runOptions.offerPatch) BruteForcePatch(f.brute);
      return;
    case AnalysisRoute::kDos: WriteDosCompiler(f.dos); break;
    case AnalysisRoute::kPe: WritePeFindings(f.pe); break;
    case AnalysisRoute::kNe: {
      // The listing's views read the file; the analysis's error stays.
      const int16_t pending = ErrorCode;
      WriteNeFindings(f.ne);
      ErrorCode = pending;
      break;
    }
    case AnalysisRoute::kOtherFormat:
      WriteText(kOtherFormatText);
      WriteText(std::string(" ") + kNoPascalText);
      break;
  }
  if (f.error != 0) {
    WriteText(" " + ErrorText(f.error));
    return;
  }
  if (f.route == AnalysisRoute::kDos) {
    WriteDosCrt(f.dosCrt, f.crt);
  } else if (f.crtAnalysed) {
    WriteCrtFindings(f.crt);
    WriteCrtVerdict(f.crt);
  }
}

namespace {

// The full version of the open target's packer or linker mark, when the
// report's note is that mark and the mark carries one.
std::string MarkVersion() {
  if (target.reportNote.empty() || target.reportNote != PackerName) return {};
  return FindPackerMark(target.header.raw, target.headerBytes).version;
}

}  // namespace

void AnalyseOpenedTarget(FileReport& report) {
  report.size = target.fileSize;
  report.kindText = target.kindText;
  report.packerMark = target.reportNote;
  report.packerVersion = MarkVersion();
  report.analysed = true;
  if (target.reportNote.empty()) {
    FindProgram(report.program);
    return;
  }
  if (!IsUnpackableTarget()) return;
  std::string problem;
  if (OpenUnpackedProgram(problem) != 0) {
    report.unpackProblem = problem;
    return;
  }
  report.unpacked = true;
  // A program packed twice shows the inner mark and no more.
  if (target.reportNote.empty()) {
    FindProgram(report.program);
  } else {
    report.innerMark = target.reportNote;
    report.innerVersion = MarkVersion();
  }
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
void WriteNameColumn(const std::string& name, size_t end) {
  const size_t width = WriteFileText(name);
  size_t at = width;
  if (width + 1 > end) {
    EndReportLine();
    at = 0;
  }
  WriteText(std::string(end - at, ' '));
}

}  // namespace

void WriteErrorLineName(const std::string& name) { WriteNameColumn(name, kErrorTextColumn); }

void WriteReportLine(const FileReport& report) {
  WritePathBlock(report.dir);
  if (report.openError != 0) {
    WriteErrorLineName(report.entry.name);
    WriteText(ErrorText(report.openError));
    return;
  }
  // A size wider than its ten columns takes the blanks in front of it.
  const std::string size = GroupedDecimal(report.size);
  WriteNameColumn(report.entry.name, kSizeColumnEnd - std::min(size.size(), kSizeColumnEnd));
  WriteText(size + " ");
  WriteText(DateTimeText(report.entry));
  WriteFileText(report.kindText);
  if (!report.packerMark.empty()) {
    WriteText(" " + report.packerMark);
    if (!report.unpackProblem.empty()) WriteText(" " + report.unpackProblem);
    if (!report.innerMark.empty()) WriteText(" " + report.innerMark);
    if (!report.unpacked || !report.innerMark.empty()) return;
  }
  WriteProgramFindings(report.program);
}

void WritePathBlock(const std::string& dir) {
  if (dir == selection.lastPath) return;
  EndReportLine();
  WriteText("Path: ");
  WriteFileText(dir);
  EndReportLine();
  selection.lastPath = dir;
}

}  // namespace veltron
