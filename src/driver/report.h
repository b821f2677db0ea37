// The report of one file: the record its analyses fill, and the writer of
// its report line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repair/crt.h"
#include "repair/findings.h"
#include "repair/repair.h"
#include "support/files.h"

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
  bool unpacked = false;          // the program analysed is the unpacked image (still open)
  std::string unpackProblem;      // why a marked program could not be unpacked
  std::string innerMark;          // the inner mark of a program packed twice
  std::string innerVersion;       // its version in full, when it carries one
  bool analysed = false;          // program holds the analysis
  ProgramFindings program;
  bool repairTried = false;       // --repair: the program had something to repair
  AutomaticRepair repair;         // what --repair did
};

// Runs the analyses of the open target into report (opened without error).
// A packed program that can be unpacked is analysed as the program it
// unpacks to, which stays open (report.unpacked) until the caller has
// written the line and returns to the file (ReturnToPackedFile).
void AnalyseOpenedTarget(FileReport& report);
// The analysis of the open program into f (as it was made).
void FindProgram(ProgramFindings& f);

// The report line of the file up to its end: the Path: line when the
// folder changes, the name, then the error text, or the size, date, kind,
// mark and the program's findings with the verdict (or the repair
// dialogue when the run offers it). The line is left open.
void WriteReportLine(const FileReport& report);
// The program's part of the line.
void WriteProgramFindings(const ProgramFindings& findings);

// One writer per record, as the line shows it.
void WriteDosCompiler(const DosCompilerFindings& findings);
void WritePeFindings(const PeFindings& findings);
// With /V:N2 (runOptions.neCallListing) and /V:N (neRelocDetails), the
// chain's listing and the relocation details as the chain was followed.
void WriteNeFindings(const NeFindings& findings);
void WriteDosCrt(const DosCrtFindings& findings, const CrtLocation& crt);
// The findings of an analysed unit, on lines of their own.
void WriteCrtFindings(const CrtLocation& crt);
// The verdict, or the repair dialogue when the run offers it.
void WriteCrtVerdict(const CrtLocation& crt);
// " Overflow on ... MHz" or " No overflow at any processor speed"; nothing when not known.
void WriteOverflowLine(const OverflowPrediction& prediction);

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

// The Path: line, when dir is not the last one written.
void WritePathBlock(const std::string& dir);
// The name column of an error line: the name, then blanks up to the
// column of the error text (at least one); a name too wide for that stands
// on a line of its own, and the blanks begin the next one.
void WriteErrorLineName(const std::string& name);

}  // namespace veltron
