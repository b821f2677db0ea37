#include "driver/startup.h"

#include <cstdint>

#include "cpu/clock.h"
#include "driver/options.h"
#include "driver/select.h"
#include "exe/opening.h"
#include "monitor/monitor.h"
#include "repair/settings.h"
#include "support/console.h"
#include "support/diagnostic.h"
#include "support/files.h"
#include "support/format.h"
#include "support/monitor_hook.h"
#include "support/paging.h"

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
void CloseDialogue() {
  runOptions.offerPatch = false;
  runOptions.monitorEach = false;
  runOptions.paging = false;
  SetPaging(false, nullptr);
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
  // The lower modules open the monitor through this hook alone, and the
  // opening of a target reaches the format layer through its stages.
  InstallMonitorOpener(FileMonitor);
  InstallExeOpeningStages();
  runOptions = RunOptions{};
  selection = SelectionState{};
  ResetPagePause();
  CommandLineNotes notes;
  const ParseResult parsed = ReadCommandLine(arguments, &notes);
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
    case ParseResult::BadDivisor:
      // With --json (when read before) the DOS text goes to standard error.
      if (runOptions.json) StartOutputCapture();
      FatalError(1, "Error in new Delay value");
    case ParseResult::Ok:
      break;
  }
  for (const std::string& warning : notes.warnings) WriteDiagnostic(warning);
  DeriveVerboseFlags();
  SetPaging(runOptions.paging, [] { runOptions.monitorEach = true; });
  repairSettings = RepairSettings{runOptions.debugMatches, runOptions.newDivisor};
  if (runOptions.archives) KeepFreedMemory(kArchiveFreedMemory);
  const bool repairing = runOptions.repairMode != RunOptions::RepairMode::kAsk;
  if (runOptions.noDialog || runOptions.json || repairing || runOptions.restoreBackups) {
    CloseDialogue();
  } else if (InputIsTerminal() && !OutputIsTerminal()) {
    CloseDialogue();
    WriteDiagnostic(kNoDialogNote);
  }
  // With --json the report's text is caught file by file for the JSON
  // lines; whatever else the run writes does not reach standard output.
  if (runOptions.json) {
    StartOutputCapture();
  } else if (!runOptions.quiet && !runOptions.restoreBackups) {
    WriteStartupLines();
  }
  std::vector<std::string> fileArguments = runOptions.fileArguments;
  if (fileArguments.empty()) fileArguments.emplace_back();
  int exitCode = 0;
  for (const std::string& argument : fileArguments) {
    const SelectOutcome outcome = SelectFiles(argument, runOptions.restoreBackups ? RestoreFile : ReportFile);
    if (outcome == SelectOutcome::NothingFound) exitCode = kExitCommandLine;
    if (outcome == SelectOutcome::FolderUnreadable) exitCode = kExitCannotReadFolder;
  }
  StopOutputCapture();
  const RepairTally& tally = selection.repairs;
  if (runOptions.restoreBackups) {
    WriteDiagnostic("--restore-backup: " + DecimalText(tally.restored) + " restored, " + DecimalText(tally.failed) +
                    " failed");
    if (tally.restored == 0 && tally.failed == 0 && exitCode == 0) exitCode = kExitCommandLine;
  } else if (repairing) {
    WriteDiagnostic(std::string(runOptions.repairMode == RunOptions::RepairMode::kReplace ? "--repair=replace: "
                                                                                          : "--repair: ") +
                    DecimalText(tally.repaired) + " repaired, " + DecimalText(tally.replaced) + " replaced, " +
                    DecimalText(tally.skipped) + " skipped, " + DecimalText(tally.failed) + " failed");
  }
  return exitCode;
}

}  // namespace veltron
