#include "monitor/copy_dialogue.h"

#include <string>

#include "exe/opening.h"
#include "exe/segments.h"
#include "monitor/monitor.h"
#include "console/console.h"
#include "console/console_sink.h"
#include "console/diagnostic.h"
#include "support/files.h"
#include "support/newfile.h"

namespace veltron {

namespace {

constexpr const char* kCannotWrite = "Sorry, can't Write ";

bool IsYes(uint8_t key) { return key == 'Y' || key == 'J'; }
bool IsQuit(uint8_t key) { return key == 27 || key == 'Q'; }

}  // namespace

void SkipReplacementAnswer() {
  if (InputIsTerminal() || InputEnded()) return;
  const uint8_t key = ReadCommandKey();
  // Input that runs out here has nothing left to keep apart.
  if (!InputEnded() && IsQuit(key)) ExitProgram(0);
}

void EndRunIfAsked(ViewEnd end) {
  if (const ViewFault* fault = FaultOfView(end)) FatalError(fault->exitCode, fault->text);
  if (end == ViewEnd::kEndRun) ExitProgram(0);
}

int16_t ReloadProgram(MonitorRun& run, ProgramSession& session, ViewMode mode) {
  const int16_t opened = session.Reopen();
  ConsoleSink out(run.pager, &run.monitorAsked);
  const OpenedView view = ShowOpenedProgram(session.exam(), mode, opened, out);
  EndRunIfAsked(view.end);
  // The monitor is offered only while keys can still come: after the end of
  // piped input it would read Esc and end the whole run.
  if (view.end == ViewEnd::kOpenMonitor && !InputEnded()) {
    FileMonitor(run, session.program(), session.exam().tables, 'D', 0);
  }
  return view.code;
}

CopyOutcome WritePatchedCopy(MonitorRun& run, ProgramSession& session, const RepairPlan& plan,
                             const CopyPolicy& policy) {
  CopyOutcome outcome;
  // With the dialogue the replacement question comes, or its answer from a
  // pipe is skipped, whatever way this ends.
  struct SkipUnlessAsked {
    bool dialogue;
    bool asked = false;
    ~SkipUnlessAsked() {
      if (dialogue && !asked) SkipReplacementAnswer();
    }
  } replacementAnswer{policy.dialogue};
  // Nothing to copy from: a failed load left no file open.
  if (!session.IsOpen()) {
    WriteText(kCannotWrite);
    WriteDiagnostic("no file is open to copy; nothing was written");
    RememberFailure(6);
    outcome.failure = 6;
    return outcome;
  }
  TargetValues& target = session.target();
  const std::string program = target.programName.empty() ? target.fullName : target.programName;
  outcome.program = program;
  // The attributes and permission bits as they are now, when they count.
  target.targetAttributes = 0;
  target.targetMode = 0644;
  GetFileAttributes(target.fullName, target.targetAttributes, &target.targetMode);
  const std::string copyName = target.targetDir + ResolveNameCase(target.targetDir, target.targetName + ".EX$");
  outcome.copyName = copyName;
  // Anything of that name counts, a link that leads nowhere too; the copy
  // replaces the name, never what a link points to. A read-only file of
  // that name is not replaced, as cp would not; a pipe's answers already
  // said Y to the repair, so from a pipe the question takes no key.
  if (NameExists(copyName)) {
    if (IsReadOnlyFile(copyName)) {
      WriteText(kCannotWrite);
      WriteDiagnostic("can't write " + copyName + ": it exists and is read-only; nothing was written");
      RememberFailure(5);
      outcome.failure = 5;
      return outcome;
    }
    if (policy.dialogue) {
      WriteFileText(copyName);
      WriteText(" for patched .exe already exist, Overwrite (y/n)?");
      if (InputIsTerminal()) {
        const uint8_t key = ReadCommandKey();
        if (IsQuit(key)) ExitProgram(0);
        if (!IsYes(key)) {
          WriteText("Break, no Patch");
          return outcome;
        }
      }
    }
  }
  CopyRecord record;
  record.program = ImprintOfProgram(session.program(), program, run.copies);
  const CopyFailure failure = StoreCopy(session.program(), plan, copyName, target.targetMode, record.copy);
  if (failure.code != 0) {
    WriteText(kCannotWrite);
    WriteDiagnostic("can't write " + copyName + ": " + failure.reason + "; nothing was written");
    RememberFailure(failure.code);
    outcome.failure = failure.code;
    return outcome;
  }
  run.copies.written[copyName] = record;
  outcome.written = true;
  EndLine();
  WriteText("ok, patched File was stored as: ");
  WriteFileText(copyName);
  EndLine();
  if ((target.targetAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0) {
    WriteText(" EXE is readonly, hidden or Sysfile");
    EndLine();
    WriteText(" please use attrib and copy .ex$ to .exe");
    EndLine();
    outcome.notReplaced = "read-only, hidden or system file";
    return outcome;
  }
  if (!policy.dialogue && !policy.replace) return outcome;
  for (;;) {
    uint8_t key = 'Y';
    if (policy.dialogue) {
      WriteText("Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)");
      replacementAnswer.asked = true;
      key = ReadCommandKey();
      if (IsQuit(key)) ExitProgram(0);
      EndLine();
    }
    if (!IsYes(key) && key != 'M') return outcome;
    session.Close();
    if (IsYes(key)) {
      // The program that was analysed is replaced, under its own name, by
      // exactly what this run wrote into the copy, while it is still the
      // program the copy was made from.
      const auto written = run.copies.written.find(copyName);
      std::string reason = "no copy was written";
      int rc = kErrCopyChanged;
      if (written != run.copies.written.end()) {
        ReplaceChecks checks;
        checks.original = written->second.program.size > 0 ? &written->second.program : nullptr;
        checks.keepBackup = policy.keepBackup;
        rc = ReplaceFileWith(written->second.copy, program, reason, checks, &outcome.backupName);
      }
      if (rc != 0) {
        WriteText(kCannotWrite + program);
        EndLine();
        WriteDiagnostic("can't replace " + program + ": " + reason + "; " + program + " is unchanged");
        RememberFailure(rc);
        outcome.failure = rc;
        if (policy.dialogue) ExitProgram(rc);
        outcome.notReplaced = reason;
        // The report goes on with the program as it is.
        ReloadProgram(run, session, ViewMode::Quiet);
        return outcome;
      }
      outcome.replaced = true;
      if (!outcome.backupName.empty()) {
        WriteText("ok, old .exe was stored as: ");
        WriteFileText(outcome.backupName);
        EndLine();
      }
    } else {
      target.fullName = copyName;
    }
    if (ReloadProgram(run, session, ViewMode::Reload) != 0) {
      WriteText("error reading file: ");
      WriteFileText(session.target().fullName);
    } else {
      BuildSegmentList(session.exam());
    }
    if (IsYes(key)) return outcome;
    FileMonitor(run, session.program(), session.exam().tables, 'U', plan.monitorAddress - 16);
  }
}

}  // namespace veltron
