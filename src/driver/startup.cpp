#include "driver/startup.h"

#include <cstdint>

#include "cpu/clock.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "driver/run.h"
#include "driver/select.h"
#include "console/console.h"
#include "console/diagnostic.h"
#include "support/files.h"
#include "support/format.h"

namespace veltron {

namespace {

// Freed memory a run with --archives keeps for the next archive.
constexpr size_t kArchiveFreedMemory = 16 * 1024 * 1024;

// A command-line error or a file argument that matched nothing.
constexpr int kExitCommandLine = 2;

constexpr char kTitleText[] = "Patch Program for Borland Pascal 7";
constexpr char kCreditText[] = "Zep  mar 00/ ek V1.2";
constexpr char kNoDialogNote[] =
    "standard output is not a terminal, so no question is asked (as with /X) and nothing waits for a key; "
    "to answer from a pipe, give the keys on standard input: printf 'y' | veltron GAME";

// Writes a fixed text of several lines to standard output.
void WriteLines(std::string_view text) {
  WriteText(text);
  if (!text.empty() && text.back() != '\n') EndLine();
}

// No question could be seen, or none is wanted: report only, no monitor, no
// pauses, and every prompt goes on at once.
void CloseDialogue(RunOptions& o) {
  o.offerPatch = false;
  o.monitorEach = false;
  o.paging = false;
  CloseKeyInput();
}

void WriteStartupLines() {
  EndLine();
  WriteText(kTitleText);
  EndLine();
  WriteText(kCreditText);
  EndLine();
  // Only the prediction uses the calibration count, so /Q skips it.
  const uint32_t calibrationCount = RunStartupMeasurement();
  if (tscUsable) {
    WriteText("Original BP 7.0 CRT will overflow on this processor at " +
              DecimalText(PredictOverflowRate(tscRate, calibrationCount)) + " MHz");
    EndLine();
  }
  EndLine();
}

}  // namespace

int RunMain(const std::vector<std::string>& arguments) {
  RunOptions options;
  CommandLineNotes notes;
  const ParseResult parsed = ReadCommandLine(arguments, options, &notes);
  switch (parsed) {
    case ParseResult::Help:
      WriteLines(kUsageText);
      return 0;
    case ParseResult::Version:
      WriteLines(std::string(kOwnNameText) + "\n" + kCreditText + "\n");
      return 0;
    case ParseResult::UnknownOption:
      WriteDiagnostic("unknown option " + notes.unknownOption);
      WriteErrorLine("Try 'veltron --help'.");
      return kExitCommandLine;
    case ParseResult::BadValue:
      WriteDiagnostic(notes.badValue);
      WriteErrorLine("Try 'veltron --help'.");
      return kExitCommandLine;
    case ParseResult::BadDivisor:
      // With --json (when read before) the DOS text goes to standard error.
      if (options.json) StartOutputCapture();
      FatalError(1, "Error in new Delay value");
    case ParseResult::Ok:
      break;
  }
  for (const std::string& warning : notes.warnings) WriteDiagnostic(warning);
  DeriveVerboseFlags(options);
  if (options.archives) KeepFreedMemory(kArchiveFreedMemory);
  const bool repairing = options.repairMode != RunOptions::RepairMode::kAsk;
  bool nothingAsks = false;
  if (options.noDialog || options.json || repairing || options.restoreBackups) {
    CloseDialogue(options);
    nothingAsks = true;
  } else if (InputIsTerminal() && !OutputIsTerminal()) {
    CloseDialogue(options);
    nothingAsks = true;
    WriteDiagnostic(kNoDialogNote);
  } else if (!options.offerPatch && !options.monitorEach && !options.paging && !options.showDosHeader) {
    // /X without the monitor, pauses or views that wait for a key.
    nothingAsks = true;
  }
  RunContext run(options);
  run.pager.Start(options.paging);
  // With --json the report's text is caught file by file for the JSON
  // lines; whatever else the run writes does not reach standard output.
  if (options.json) {
    StartOutputCapture();
  } else if (!options.quiet && !options.restoreBackups) {
    WriteStartupLines();
  }
  std::vector<std::string> fileArguments = options.fileArguments;
  if (fileArguments.empty()) fileArguments.emplace_back();
  int exitCode = 0;
  {
    ReportPipeline pipeline(run, JobsOfRun(options, nothingAsks));
    FileWalk walk(run, pipeline);
    for (const std::string& argument : fileArguments) {
      const SelectOutcome outcome = walk.SelectFiles(argument);
      if (outcome == SelectOutcome::NothingFound) exitCode = kExitCommandLine;
      if (outcome == SelectOutcome::FolderUnreadable) exitCode = kExitCannotReadFolder;
    }
    pipeline.Drain();
  }
  StopOutputCapture();
  const RepairTally& tally = run.selection.repairs;
  if (options.restoreBackups) {
    WriteDiagnostic("--restore-backup: " + DecimalText(tally.restored) + " restored, " + DecimalText(tally.failed) +
                    " failed");
    if (tally.restored == 0 && tally.failed == 0 && exitCode == 0) exitCode = kExitCommandLine;
  } else if (repairing) {
    WriteDiagnostic(std::string(options.repairMode == RunOptions::RepairMode::kReplace ? "--repair=replace: "
                                                                                          : "--repair: ") +
                    DecimalText(tally.repaired) + " repaired, " + DecimalText(tally.replaced) + " replaced, " +
                    DecimalText(tally.skipped) + " skipped, " + DecimalText(tally.failed) + " failed");
  }
  return exitCode;
}

}  // namespace veltron
