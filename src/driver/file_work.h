// One file's (or archive member's) report in two parts: the analysis,
// which reads the file and writes nothing, so that it can run on any
// thread; and the output, which writes the report line, offers the repair
// and does what the run asks after it, in the walk's order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/report.h"
#include "driver/run.h"
#include "exe/opening.h"
#include "exe/unpack.h"
#include "monitor/session.h"
#include "repair/analysis.h"
#include "support/files.h"
#include "support/text_sink.h"

namespace veltron {

struct FileWork {
  // --- what is to be reported ---
  std::string dir;                // the folder, ending in "/"
  DirEntry entry;                 // the name shown, size, DOS date and time
  std::optional<int64_t> mtime;
  std::vector<std::string> archiveChain;  // members: see FileReport
  std::string fullName;           // the name the file is opened under
  std::shared_ptr<const OpenFolder> folder;  // its folder, held open, when the walk listed it
  bool member = false;            // an archive member (read from memberBytes)
  bool inMemory = false;          // read from memberBytes, not from the file of its name
  std::vector<uint8_t> memberBytes;
  // An archive's fault in place of a report: its text (empty: none).
  std::string faultText;

  // --- what the analysis made ---
  std::unique_ptr<ProgramSession> file;      // the file as opened
  std::unique_ptr<ProgramSession> unpacked;  // its unpacked program, when that was analysed
  OpenedView opened;                         // what the opening asks the caller to show
  bool shown = false;                        // the selection reports it
  FileReport report;
  // A read of the file that failed where the run cannot go on (the traced
  // search's window): the exit code the run ends with; 0: none.
  int fatalReadFailure = 0;

  // What the writers read of the analysed program's tables, once the
  // programs themselves are let go (ReleaseAfterAnalysis).
  std::unique_ptr<ProgramTables> writerTables;
  // The report line without its Path: line, when the analysis wrote it
  // (a run that reads nothing more of the file).
  std::unique_ptr<RecordingSink> body;

  // The program the analysis read (while it is held).
  ProgramSession& Analysed() { return unpacked != nullptr ? *unpacked : *file; }
  // The tables the report's writers read.
  const ProgramTables& WriterTables() const;
  // Bytes held for the analysis (members'), for the bound on files in flight.
  size_t HeldBytes() const { return memberBytes.size(); }
};

// The analysis: opens the file (or the member's bytes), applies the
// selection and analyses the program, a packed one as the program it
// unpacks to. Touches nothing but the work.
// workspace: where a packed program is unpacked (the caller's, kept for
// the next file; nullptr: one of its own).
void AnalyseFile(FileWork& work, const RunOptions& options, const AnalysisOptions& analysis,
                 UnpackWorkspace* workspace = nullptr);

// What the analysis needs to know of the console to write a line as it
// would: asked once, by the thread that writes.
struct OutputShape {
  bool redirected = true;   // OutputRedirected()
  bool utf8Columns = true;  // FileTextColumnsUtf8()
  // Whether the analysis writes the line (on a thread of its own); when not,
  // the output writes it.
  bool analysisWrites = true;
};
OutputShape ShapeOfOutput();

// Lets go of what the output of the run will not need (the programs, their
// bytes and descriptors, all but the tables the writers read), so that the
// files in flight hold little more than their records, and what the
// analysis made is freed by the thread that made it.
void ReleaseAfterAnalysis(FileWork& work, const RunOptions& options, const OutputShape& shape);

// What the report's writers show of the run's options (a member is
// offered no repair).
ReportWriteOptions WriteOptionsOf(const RunOptions& options, bool member);

// The output of an analysed work, in order: the monitor an opening asks
// for, the report line, the repair offered or made without asking, the DOS
// header view, the checksum line, the JSON line and the monitor after
// every file.
void OutputFile(RunContext& run, FileWork& work);

}  // namespace veltron
