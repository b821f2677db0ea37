// The report of one file: the record its analyses fill, and the writer of
// its report line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/repair_dialogue.h"
#include "exe/program.h"
#include "repair/crt.h"
#include "repair/findings.h"
#include "support/files.h"
#include "support/text_sink.h"

namespace veltron {

// Everything the report knows of one file (or archive member), in the
// order its line shows it.
struct FileReport {
  std::string dir;                // the folder, ending in "/"
  DirEntry entry;                 // the name shown, size, DOS date and time
  std::optional<int64_t> mtime;   // seconds since 1970 (UTC), when known
  // Archive members: the archive's name, the names of the archives inside
  // it that lead to the member, and the member's name. Empty for a file.
  std::vector<std::string> archiveChain;
  int16_t openError = 0;          // not 0: the opening failed, the line is its text
  int64_t size = 0;               // the opened file's size
  std::string kindText;           // "MZ", "NE", "PE", ...
  std::string packerMark;         // the packer, linker or SFX mark; empty: none
  std::string packerVersion;      // the mark's version in full, when it carries one
  bool unpacked = false;          // the program analysed is the unpacked image
  std::string unpackProblem;      // why a marked program could not be unpacked
  std::string innerMark;          // the inner mark of a program packed twice
  std::string innerVersion;       // its version in full, when it carries one
  bool analysed = false;          // program holds the analysis
  ProgramFindings program;
  AutomaticRepair repair;         // what --repair did
};

// What the writers are asked to show besides the findings.
struct ReportWriteOptions {
  bool neCallListing = false;   // /V:N2: the NE entry chain's listing
  bool neRelocDetails = false;  // /V:N: the relocation details as the chain was followed
  bool offerPatch = false;      // the repair is offered after the line (the writer ends its line for it)
};

// The report line of the file up to its end: the Path: line when the
// folder changes from lastPath (which it sets), the name, then the error
// text, or the size, date, kind, mark and the program's findings with the
// verdict. The line is left open. analysed: the tables of the program the
// analysis read (the NE listing's segments).
void WriteReportLine(const FileReport& report, const ProgramTables& analysed, const ReportWriteOptions& options,
                     std::string& lastPath, TextSink& out);
// The same without the Path: line.
void WriteReportBody(const FileReport& report, const ProgramTables& analysed, const ReportWriteOptions& options,
                     TextSink& out);
// The program's part of the line.
void WriteProgramFindings(const ProgramFindings& findings, const ProgramTables& analysed,
                          const ReportWriteOptions& options, TextSink& out);

// What follows the line when the run offers the repair: the dialogue of the
// unit's repair, /BRUTE's patch, or nothing.
enum class OfferedRepair { kNone, kCrtDialogue, kBrutePatch };
OfferedRepair RepairOfferedAfter(const FileReport& report, bool offerPatch);

// One writer per record, as the line shows it.
void WriteDosCompiler(const DosCompilerFindings& findings, TextSink& out);
void WritePeFindings(const PeFindings& findings, TextSink& out);
// With /V:N2 and /V:N, the chain's listing and the relocation details as
// the chain was followed; pendingError is the analysis's at its end.
void WriteNeFindings(const NeFindings& findings, int16_t pendingError, const ProgramTables& analysed,
                     const ReportWriteOptions& options, TextSink& out);
void WriteDosCrt(const DosCrtFindings& findings, const CrtLocation& crt, const ReportWriteOptions& options,
                 TextSink& out);
// The findings of an analysed unit, on lines of their own.
void WriteCrtFindings(const CrtLocation& crt, TextSink& out);
// The verdict (the repair that may be offered after it comes from the caller).
void WriteCrtVerdict(const CrtLocation& crt, const ReportWriteOptions& options, TextSink& out);
// " Overflow on ... MHz" or " No overflow at any processor speed"; nothing when not known.
void WriteOverflowLine(const OverflowPrediction& prediction, TextSink& out);
// What /BRUTE says of the calibrations it found.
void WriteBruteCount(const BruteFindings& findings, TextSink& out);

// What the line shows of the findings, for the writers and the JSON output
// alike:
// A text from the file as the line shows it: its zero bytes as blanks, as
// on the DOS screen.
std::string ShownText(std::string_view text);
// The text the line shows for a unit of that kind (KindOfCrt), with its
// leading blank: " Original CRT", " No Original DPMI-CRT" (a unit that only
// looks like the stock one), " CRT-Patch 32-bit Delay", " Zep-CRT", ...;
// empty when the line names none.
std::string CrtKindText(CrtKind kind, const CrtLocation& crt);
// The compiler an NE program's line names: the runtime found, once the
// entry chain ran to its end (empty when it stopped at the CRT unit or at
// an error, or found no runtime).
std::string ShownNeCompiler(const NeFindings& findings);

// The Path: line, when dir is not lastPath (which it sets).
void WritePathBlock(const std::string& dir, std::string& lastPath, TextSink& out);
// The name column of an error line: the name, then blanks up to the
// column of the error text (at least one); a name too wide for that stands
// on a line of its own, and the blanks begin the next one.
void WriteErrorLineName(const std::string& name, TextSink& out);

}  // namespace veltron
