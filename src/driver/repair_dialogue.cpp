#include "driver/repair_dialogue.h"

#include <string>

#include "monitor/copy_dialogue.h"
#include "monitor/monitor.h"
#include "repair/crt.h"
#include "repair/plan.h"
#include "repair/search.h"
#include "repair/signatures.h"
#include "console/console.h"
#include "console/console_sink.h"
#include "support/files.h"
#include "support/format.h"

namespace veltron {

namespace {

// The Delay repair of a protected-mode program, whose code cannot hold the
// calibration's whole count, is the one that slows the delay loop.
constexpr const char* kProtectedModeLimitLine =
    " In protected mode this patch holds only to about twice the old limit (532 MHz, K6-2: 1050 MHz)";
// A program that carries that repair is offered the one that holds at any speed.
constexpr const char* kRenewLine1 = " This Delay patch holds only to about twice the old limit,";
constexpr const char* kRenewLine2 = " it is adviced to renew it, so that Delay works at any speed";
// What a run that asks nothing says of a program it does not repair or replace.
constexpr const char* kNotRepairedText = " not repaired: ";
constexpr const char* kNotReplacedText = " not replaced: ";
constexpr const char* kSkippedRepaired = "already repaired";
constexpr const char* kSkippedUnknown = "no repair is known for this CRT unit";
constexpr const char* kSkippedMember = "a member of an archive (extract it first)";
constexpr const char* kSkippedReadOnly = "read-only, hidden or system file";
constexpr const char* kSkippedNothing = "nothing to patch";
constexpr const char* kNothingToPatchLine = "nothing to patch";

// Said before the repair of a packed program, whose copy is its unpacked program.
constexpr const char* kUnpackedCopyLine = " the patched .ex$ will be the unpacked program, larger than the packed .exe";
constexpr const char* kUnpackedCopyNotLargerLine = " the patched .ex$ will be the unpacked program";
// ... and what lay behind the packed program's image goes with it.
constexpr const char* kCarriedTailText = " bytes behind the packed program (overlay data) follow it there";

void Line(const char* text) {
  WriteText(text);
  EndLine();
}

void SayCopyIsUnpacked(const Program& program) {
  const TargetValues& target = program.target;
  if (target.unpackedFrom.empty()) return;
  const PackedFileTail& tail = program.packedTail;
  WriteText(target.fileSize + tail.size > tail.fileSize ? kUnpackedCopyLine : kUnpackedCopyNotLargerLine);
  EndLine();
  if (tail.size > 0) {
    WriteText(" the " + GroupedDecimal(tail.size) + kCarriedTailText);
    EndLine();
  }
}

// The advice for what the analysis found; sets the proposed repair.
void Advise(const CrtLocation& crt, bool& patchDelay, uint16_t& newDivisor) {
  const RepairAdvice advice = AdviceFor(crt);
  patchDelay = AdvisesDelayRepair(advice);
  newDivisor = advice.divisor;
  switch (advice.repair) {
    case AdvisedRepair::kDivisor65535:
    case AdvisedRepair::kDelayRoutine:
      if (!crt.genuineCrt) Line(" This is not the original CRT-Unit, but looks simular and has the same Delay");
      if (advice.repair == AdvisedRepair::kDivisor65535) {
        Line(" Because Delay function seems not to be used, it is advised");
        Line(" to patch the divisor to 65535 (works on PIII up to 300 GHz)!");
        if (crt.divisor == advice.divisor) {
          Line(" patch is only needed, if you want other divisors (i.e. restore original => 55)");
        }
      } else {
        Line(" Because Delay function is used, it is adviced");
        Line(" to patch the Delay routine, so that Delay works still correct");
        if (crt.ne) Line(kProtectedModeLimitLine);
      }
      return;
    case AdvisedRepair::kRenewDelayRoutine:
      Line(kRenewLine1);
      Line(kRenewLine2);
      return;
    default:
      WriteText(" This is not an original CRT-Unit,");
      Line(" but has the same Delay-Init");
      Line(" I don't know whether the Delay function is used or not");
      Line(" so patching the divisor can shorten the delays.");
      Line(" It is adviced to try a patch of the divisor to 255");
      return;
  }
}

// Reads the answer to " Divisor (55..65535) :". A value outside the range
// or not a number changes nothing and says so.
void AskOtherDivisor(bool& patchDelay, uint16_t& newDivisor) {
  WriteText(" Divisor (55..65535) :");
  std::string line = ReadLine();
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  uint16_t value = 0;
  if (!ParseDivisorValue(line, value) || value < kMinimumDivisor) {
    Line(" not a divisor from 55 to 65535, nothing changed");
    return;
  }
  newDivisor = value;
  patchDelay = false;
}

// A read-only, hidden or system file, which a run that asks nothing leaves alone.
bool LeftAlone(const TargetValues& target) {
  uint8_t attributes = 0;
  GetFileAttributes(target.programName.empty() ? target.fullName : target.programName, attributes);
  return (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0;
}

// A repair that writes no copy: nothing to patch, or impossible (its
// "=> Break" line said why); the dialogue's answer to the replacement
// question that will not come is skipped.
CopyOutcome NoCopy(const CopyPolicy& policy, bool impossible) {
  if (policy.dialogue) SkipReplacementAnswer();
  CopyOutcome outcome;
  outcome.impossible = impossible;
  return outcome;
}

// Writes the copy of a plan, or says why there is none.
CopyOutcome ApplyPlan(MonitorRun& run, ProgramSession& session, const RepairPlan& plan, const CopyPolicy& policy) {
  if (plan.nothingToPatch) {
    Line(kNothingToPatchLine);
    return NoCopy(policy, false);
  }
  if (plan.refusal != nullptr) {
    Line(plan.refusal);
    return NoCopy(policy, true);
  }
  return WritePatchedCopy(run, session, plan, policy);
}

CopyOutcome ApplyCrtRepair(MonitorRun& run, ProgramSession& session, const CrtLocation& crt, bool patchDelay,
                           uint16_t newDivisor, const CopyPolicy& policy) {
  return ApplyPlan(run, session, PlanCrtRepair(session.exam(), crt, patchDelay, newDivisor), policy);
}

}  // namespace

void RepairDialogue(MonitorRun& run, ProgramSession& session, const CrtLocation& crt) {
  bool patchDelay = false;
  uint16_t newDivisor = 0;
  for (;;) {
    Advise(crt, patchDelay, newDivisor);
    for (;;) {
      SayCopyIsUnpacked(session.program());
      WriteText(" now patch program: ");
      if (newDivisor != crt.divisor) {
        WriteText(" Divisor:" + DecimalText(crt.divisor) + " =>" + DecimalText(newDivisor));
      }
      if (patchDelay) WriteText(" Patch Delay");
      WriteText(" ok? (q/y/n) or o)ther divisor:");
      EndLine();
      const uint8_t key = ReadCommandKey();
      if (key == 27 || key == 'E' || key == 'Q') ExitProgram(0);
      if (key == 'O') {
        AskOtherDivisor(patchDelay, newDivisor);
        continue;
      }
      if (key == 'Y' || key == 'J' || key == 'Z') {
        ApplyCrtRepair(run, session, crt, patchDelay, newDivisor, CopyPolicy{});
        return;
      }
      if (key == 'M') break;
      return;
    }
    FileMonitor(run, session.program(), session.exam().tables, 'U', crt.crtBase);
    WriteFileText(session.target().fullName);
    EndLine();
  }
}

CopyOutcome BruteForcePatch(MonitorRun& run, ProgramSession& session, const BruteFindings& f, uint16_t newDivisor,
                            const CopyPolicy& policy) {
  if (f.self || f.count == 0) return CopyOutcome{};
  EndLine();
  WriteText(" all Delay divisors are patched to " + DecimalText(newDivisor));
  EndLine();
  SayCopyIsUnpacked(session.program());
  ConsoleSink out(run.pager, &run.monitorAsked);
  WriteMatchTrace(f.moreTrace, out);
  return WritePatchedCopy(run, session, PlanBruteRepair(f, newDivisor), policy);
}

AutomaticRepair RepairWithoutAsking(MonitorRun& run, ProgramSession& session, const ProgramFindings& f,
                                    const CopyPolicy& policy, bool member, uint16_t bruteDivisor) {
  AutomaticRepair done;
  const bool brute = f.route == AnalysisRoute::kBrute && !f.brute.self && f.brute.count > 0;
  const RepairAdvice advice = f.crtAnalysed ? AdviceFor(f.crt) : RepairAdvice{};
  if (!brute && !f.crtAnalysed) return done;  // nothing that a repair concerns
  done.concerned = true;
  if (CursorColumn() > 1) EndLine();
  if (!brute && advice.repair == AdvisedRepair::kNone) {
    done.skipped = CarriesRepair(KindOfCrt(f.crt)) ? kSkippedRepaired : kSkippedUnknown;
  } else if (member) {
    done.skipped = kSkippedMember;
  } else if (LeftAlone(session.target())) {
    done.skipped = kSkippedReadOnly;
  }
  if (!done.skipped.empty()) {
    WriteText(kNotRepairedText + done.skipped);
    EndLine();
    return done;
  }
  if (brute) {
    done.copy = BruteForcePatch(run, session, f.brute, bruteDivisor, policy);
  } else {
    SayCopyIsUnpacked(session.program());
    done.copy = ApplyCrtRepair(run, session, f.crt, AdvisesDelayRepair(advice), advice.divisor, policy);
  }
  if (done.copy.impossible) {
    // Its "=> Break" line has said why.
    done.copy.failure = kRepairImpossible;
    RememberFailure(kRepairImpossible);
  } else if (!done.copy.written && done.copy.failure == 0) {
    done.skipped = kSkippedNothing;  // "nothing to patch" said so
  }
  if (done.copy.written && !done.copy.notReplaced.empty() && policy.replace) {
    WriteText(kNotReplacedText + done.copy.notReplaced);
    EndLine();
  }
  return done;
}

}  // namespace veltron
