// The repairs as the report offers them: the dialogue that advises and asks
// (with the monitor on request), /BRUTE's patch, and the repair of a run
// that asks nothing (--repair).
#pragma once

#include <cstdint>
#include <string>

#include "monitor/session.h"
#include "repair/copy.h"
#include "repair/findings.h"

namespace veltron {

// The dialogue of the repair that AdviceFor proposes for the unit, for the
// program the session shows.
void RepairDialogue(MonitorRun& run, ProgramSession& session, const CrtLocation& crt);

// /BRUTE: every divisor the findings name patched to newDivisor, with the
// copy written.
CopyOutcome BruteForcePatch(MonitorRun& run, ProgramSession& session, const BruteFindings& findings,
                            uint16_t newDivisor, const CopyPolicy& policy = {});

// A run that asks nothing (--repair): the repair the dialogue would advise
// (or /BRUTE's, to bruteDivisor), written without a question, the program
// replaced when the policy says so. A program that needs a repair but gets
// none (already repaired, an unknown unit, a member of an archive) gets one
// line that says why.
struct AutomaticRepair {
  bool concerned = false;  // the program has a CRT unit or calibrations to repair
  std::string skipped;     // why it was not repaired; empty: it was tried
  CopyOutcome copy;
};
AutomaticRepair RepairWithoutAsking(MonitorRun& run, ProgramSession& session, const ProgramFindings& findings,
                                    const CopyPolicy& policy, bool member, uint16_t bruteDivisor);

}  // namespace veltron
