// The writing of a repaired copy as the user sees it: the copy of the
// program shown with a plan's bytes, the questions whether to overwrite an
// earlier copy and whether to replace the program with it (or to show the
// copy in the monitor), and the program opened again afterwards.
#pragma once

#include <cstdint>

#include "exe/exthdr.h"
#include "monitor/session.h"
#include "repair/copy.h"
#include "repair/plan.h"

namespace veltron {

// Writes the program's NAME.EX$ with the plan's bytes and, with the
// dialogue, asks whether to replace the program; the plan's monitor
// address is where the monitor starts on request. Without the dialogue the
// program is replaced only when the policy says so. The session shows the
// program as it is afterwards (the replaced one opened anew).
CopyOutcome WritePatchedCopy(MonitorRun& run, ProgramSession& session, const RepairPlan& plan,
                             const CopyPolicy& policy = {});

// From a pipe every repair that was answered Y takes one more key, the
// answer to "Now overwrite old .exe with .ex$ ?", also when that question
// does not come (the repair broke, nothing was patched, the copy failed, the
// program is read-only): the key is read here and left unused, so that the
// answers of the next file stay theirs. Esc and Q still end the run.
void SkipReplacementAnswer();

// Ends the run as a view asked (Esc, or a fault of the program it cannot
// go past); any other end returns.
void EndRunIfAsked(ViewEnd end);

// Opens the session's program anew under its name and shows what a reload
// shows (the extended-header line and, for a kind that would be noted as
// unknown OEM, the monitor while keys can come); answers the code as the
// reload takes it.
int16_t ReloadProgram(MonitorRun& run, ProgramSession& session, ViewMode mode);

}  // namespace veltron
