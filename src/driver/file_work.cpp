#include "driver/file_work.h"

#include <utility>

#include "driver/json_file.h"
#include "driver/repair_dialogue.h"
#include "driver/select.h"
#include "exe/dosview.h"
#include "exe/exthdr.h"
#include "exe/ne.h"
#include "exe/nereloc.h"
#include "exe/pe.h"
#include "exe/unpack_target.h"
#include "monitor/monitor.h"
#include "repair/analyse.h"
#include "console/console.h"
#include "support/format.h"
#include "support/text_sink.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

namespace {

// --- the analysis ---

bool IsShown(const RunOptions& o, ProgramSession& session) {
  const TargetValues& target = session.target();
  const bool dos = target.ExeKind == kKindDos;
  bool show = true;
  if (o.selectNe || o.selectMz || o.selectPe || o.selectLe) {
    show = (o.selectNe && target.ExeKind == kKindNe) || (o.selectPe && target.ExeKind == kKindPe) ||
           (o.selectLe && target.ExeKind == kKindLe) || (o.selectMz && dos);
  }
  if (o.dpmiOnly && target.ExeKind == kKindNe) {
    if (!IsDpmiProgram(session.exam())) show = false;
    ReleaseNeTables(session.exam().tables);
  }
  if (o.invertSelection) show = !show;
  return show;
}

// The full version of the program's packer or linker mark, when the
// report's note is that mark and the mark carries one.
std::string MarkVersion(const Program& program) {
  const std::string& note = program.target.reportNote;
  if (note.empty() || note != program.mark.name) return {};
  return program.mark.version;
}


ProgramFindings AnalyseSession(FileWork& work, ProgramSession& session, bool bruteForce,
                               const AnalysisOptions& options) {
  Analysis analysis(session.exam(), options);
  ProgramFindings findings = AnalyseProgram(analysis, bruteForce);
  const int failure = session.exam().reader.copyFailure;
  if (failure != 0) work.fatalReadFailure = failure;
  return findings;
}

// The analyses of the opened program into the report. A packed program
// that can be unpacked is analysed as the program it unpacks to.
void AnalyseOpened(FileWork& work, bool bruteForce, const AnalysisOptions& options, UnpackWorkspace* workspace) {
  FileReport& report = work.report;
  const Program& program = work.file->program();
  const TargetValues& target = program.target;
  report.size = target.fileSize;
  report.kindText = target.kindText;
  report.packerMark = target.reportNote;
  report.packerVersion = MarkVersion(program);
  report.analysed = true;
  if (target.reportNote.empty()) {
    report.program = AnalyseSession(work, *work.file, bruteForce, options);
    return;
  }
  if (!IsUnpackable(program)) return;
  std::string problem;
  Program unpacked;
  if (OpenUnpackedProgram(program, unpacked, problem, workspace) != 0) {
    report.unpackProblem = problem;
    return;
  }
  work.unpacked = std::make_unique<ProgramSession>(std::move(unpacked));
  report.unpacked = true;
  // A program packed twice shows the inner mark and no more.
  const Program& inner = work.unpacked->program();
  if (inner.target.reportNote.empty()) {
    report.program = AnalyseSession(work, *work.unpacked, bruteForce, options);
  } else {
    report.innerMark = inner.target.reportNote;
    report.innerVersion = MarkVersion(inner);
  }
}

// --- the output ---

// Shown extras of the checksum line for NE and PE programs, read from
// their headers.
void WriteExtendedVersions(Examination& e, TextSink& out) {
  const TargetValues& target = e.target();
  Reader& r = e.reader;
  const uint32_t newHeader = e.program->newHeaderOffset;
  if (target.ExeKind == kKindNe) {
    r.Seek(newHeader + 0x3E);
    const uint16_t winver = r.Word();
    r.Seek(newHeader + 0x02);
    const uint8_t linker = r.Byte();
    const uint8_t revision = r.Byte();
    out.Text(" Winver:" + Hex4(winver) + " Linker:" + Hex2(linker) + "." + Hex2(revision));
  } else if (target.ExeKind == kKindPe) {
    // Loaded again: a marked program or BRUTE mode never ran the PE
    // identification that loads them for the report line.
    LoadPeHeader(e);
    const PeOptionalRecord& o = e.tables.pe.optional;
    out.Text(" OP");
    for (const auto& [major, minor] : {std::pair{o.MajorOperatingSystemVersion, o.MinorOperatingSystemVersion},
                                       std::pair{o.MajorImageVersion, o.MinorImageVersion},
                                       std::pair{o.MajorSubsystemVersion, o.MinorSubsystemVersion}}) {
      out.Text(DecimalText(major) + "." + DecimalPadded(minor, -2));
    }
    out.Text(" Timestamp:" + Hex8(e.tables.pe.header.TimeDateStamp));
  }
}

void WriteChecksumLine(Examination& e, TextSink& out) {
  const TargetValues& target = e.target();
  const DosHeader& h = target.header;
  out.Text("      cksum:" + DecimalText(h.Checksum) + " header:" + DecimalText(h.reloc_start) + " ");
  int last = 63;
  if (h.reloc_start > 0 && h.reloc_start < 64) last = h.reloc_start;
  if (target.kindText != "MZ" && target.kindText != "OE") last -= 4;
  out.Text(e.program->mark.name + " ");
  for (int i = 36; i <= last; ++i) {
    const uint8_t c = h.raw[i];
    if (c == 0) continue;
    if (c >= 0x20 && c <= 0x7F) {
      out.DosText(std::string(1, static_cast<char>(c)));
    } else {
      out.Text("<" + Hex2(c) + ">");
    }
  }
  WriteExtendedVersions(e, out);
  out.EndReportLine();
  out.EndReportLine();
}

// --repair: the advised repair of the program just reported, without a
// question; what was done goes into the record and the run's tally.
void RepairAsTold(RunContext& run, FileWork& work) {
  const RunOptions& o = run.options;
  CopyPolicy policy;
  policy.dialogue = false;
  policy.replace = o.repairMode == RunOptions::RepairMode::kReplace;
  policy.keepBackup = o.keepBackup;
  FileReport& report = work.report;
  report.repair = RepairWithoutAsking(run.monitor, work.Analysed(), report.program, policy, work.member, o.newDivisor);
  const AutomaticRepair& r = report.repair;
  if (!r.concerned) return;
  RepairTally& tally = run.selection.repairs;
  if (!r.skipped.empty()) ++tally.skipped;
  if (r.copy.written) ++tally.repaired;
  if (r.copy.replaced) ++tally.replaced;
  if (r.copy.failure > 0) ++tally.failed;
  // A copy that could not replace its program for a reason of the
  // program's own (not a failure) counts as skipped.
  if (policy.replace && r.copy.written && !r.copy.replaced && r.copy.failure == 0) ++tally.skipped;
}

void OutputFault(RunContext& run, FileWork& work) {
  const JsonFileReport json(run.options.json);
  FileReport& report = work.report;
  WritePathBlock(work.dir, run.selection.lastPath, run.out);
  WriteErrorLineName(report.entry.name, run.out);
  run.out.Text(work.faultText);
  run.out.EndReportLine();
  json.WriteFault(report, work.faultText);
}

}  // namespace

ReportWriteOptions WriteOptionsOf(const RunOptions& o, bool member) {
  ReportWriteOptions w;
  w.neCallListing = o.neCallListing;
  w.neRelocDetails = o.neRelocDetails;
  w.offerPatch = o.offerPatch && !member;
  return w;
}

void AnalyseFile(FileWork& work, const RunOptions& options, const AnalysisOptions& analysis,
                 UnpackWorkspace* workspace) {
  FileReport& report = work.report;
  report.dir = work.dir;
  report.archiveChain = work.archiveChain;
  if (!work.faultText.empty()) {
    report.entry = work.entry;
    return;
  }
  Program program;
  int16_t code = 0;
  if (work.member || work.inMemory) {
    code = OpenProgram(ByteSource::OfImage(std::move(work.memberBytes)), work.fullName, program);
    work.memberBytes = {};
  } else {
    code = OpenProgramFile(work.fullName, program, work.folder.get());
    // The size and dates of a file the walk only named come with its opening.
    if (!work.entry.stamped) {
      if (program.bytes.IsOpen()) {
        StampEntry(work.entry, program.bytes.Size(), program.fileMtime);
      } else {
        StampEntryOf(work.fullName, work.entry);
      }
      work.mtime = work.entry.mtime;
    }
  }
  work.folder.reset();
  report.entry = work.entry;
  report.mtime = work.mtime;
  program.target.programName = work.fullName;
  work.file = std::make_unique<ProgramSession>(std::move(program));
  RecordingSink quiet(true);
  work.opened = ShowOpenedProgram(work.file->exam(), ViewMode::Quiet, code, quiet);
  report.openError = work.opened.code;
  if (report.openError != 0) return;
  work.shown = IsShown(options, *work.file);
  // While the members of an archive are reported the run only reports:
  // /BRUTE patches nothing there, so it counts nothing either.
  if (work.shown) AnalyseOpened(work, options.bruteForce && !work.member, analysis, workspace);
}

OutputShape ShapeOfOutput() { return OutputShape{OutputRedirected(), FileTextColumnsUtf8()}; }

void ReleaseAfterAnalysis(FileWork& work, const RunOptions& o, const OutputShape& shape) {
  // Whatever may read the program again keeps it: the repair offered or
  // made, the views after the line, the monitor (also after an M at a page
  // prompt), and an opening that asks for the monitor.
  const bool readsAgain = o.offerPatch || o.repairMode != RunOptions::RepairMode::kAsk || o.monitorEach ||
                          o.paging || o.showDosHeader || o.checksumLine ||
                          work.opened.end == ViewEnd::kOpenMonitor;
  if (readsAgain || work.file == nullptr) return;
  // The line is written here; the thread that writes adds the Path: line.
  if (shape.analysisWrites && work.faultText.empty() && (work.shown || work.report.openError != 0)) {
    work.body = std::make_unique<RecordingSink>(shape.redirected, shape.utf8Columns);
    WriteReportBody(work.report, work.WriterTables(), WriteOptionsOf(o, work.member), *work.body);
  }
  // The JSON line is made of the record; nothing else reads it any more.
  if (!o.json && work.body != nullptr) work.report.program = ProgramFindings{};
  // A line the output writes shows the segments in the NE listings, and
  // nothing else of the tables.
  if (work.body == nullptr && (o.neCallListing || o.neRelocDetails)) {
    work.writerTables = std::make_unique<ProgramTables>(work.Analysed().exam().tables);
    ReleaseEntryTable(*work.writerTables);
  }
  work.unpacked.reset();
  work.file.reset();
}

const ProgramTables& FileWork::WriterTables() const {
  // Never destroyed: the pool may still read it while the run ends.
  static const ProgramTables* const kNone = new ProgramTables();
  if (writerTables != nullptr) return *writerTables;
  const ProgramSession* analysed = unpacked != nullptr ? unpacked.get() : file.get();
  return analysed != nullptr ? analysed->exam().tables : *kNone;
}

void OutputFile(RunContext& run, FileWork& work) {
  const RunOptions& o = run.options;
  if (!work.faultText.empty()) {
    OutputFault(run, work);
    return;
  }
  // The monitor is offered only while keys can still come: after the end of
  // piped input it would read Esc and end the whole run, leaving every
  // later file unreported. Members open it neither here nor later.
  if (work.opened.end == ViewEnd::kOpenMonitor && !work.member && !InputEnded() && work.file != nullptr) {
    FileMonitor(run.monitor, work.file->program(), work.file->exam().tables, 'D', 0);
  }
  // A read that failed under the analysis ends the run before its line.
  if (work.fatalReadFailure != 0) ExitProgram(work.fatalReadFailure);
  const bool monitorEach = !work.member && run.MonitorEach();
  const JsonFileReport json(o.json);
  FileReport& report = work.report;
  // The line, as the analysis wrote it or written now.
  const auto writeLine = [&] {
    if (work.body != nullptr) {
      WritePathBlock(work.dir, run.selection.lastPath, run.out);
      work.body->ReplayOnto(run.out);
    } else {
      WriteReportLine(report, work.WriterTables(), WriteOptionsOf(o, work.member), run.selection.lastPath, run.out);
    }
  };
  if (report.openError != 0) {
    writeLine();
    run.out.EndReportLine();
    json.Write(report);
    if (monitorEach && work.file != nullptr) {
      FileMonitor(run.monitor, work.file->program(), work.file->exam().tables, 'D', 0);
    }
    return;
  }
  if (!work.shown) return;
  const ReportWriteOptions writeOptions = WriteOptionsOf(o, work.member);
  writeLine();
  // From here on the programs are read again: the analysis kept them.
  if (work.file == nullptr) {
    run.out.EndReportLine();
    json.Write(report);
    return;
  }
  ProgramSession& file = *work.file;
  ProgramSession& analysed = work.Analysed();
  switch (RepairOfferedAfter(report, writeOptions.offerPatch)) {
    case OfferedRepair::kNone: break;
    case OfferedRepair::kCrtDialogue: RepairDialogue(run.monitor, analysed, report.program.crt); break;
    case OfferedRepair::kBrutePatch:
      BruteForcePatch(run.monitor, analysed, report.program.brute, o.newDivisor);
      break;
  }
  if (o.repairMode != RunOptions::RepairMode::kAsk && report.analysed) RepairAsTold(run, work);
  // Back to the file as it is now: the packed file, unless a repair
  // replaced it by its unpacked program.
  ProgramSession& current =
      work.unpacked != nullptr && work.unpacked->target().unpackedFrom.empty() ? *work.unpacked : file;
  if (o.showDosHeader) ShowDosHeader(current.exam(), run.out);
  run.out.EndReportLine();
  if (o.checksumLine) WriteChecksumLine(current.exam(), run.out);
  json.Write(report);
  if (run.MonitorEach() && !work.member) {
    const TargetValues& target = current.target();
    FileMonitor(run.monitor, current.program(), current.exam().tables, 'U',
                target.ExeKind == kKindDos ? target.dosEntryAddress : current.exam().tables.entryFileAddress);
  }
}

}  // namespace veltron
