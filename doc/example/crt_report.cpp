// Says for each program named whether its Borland Pascal 7 CRT unit stops
// with "Runtime error 200" on a fast processor, and which bytes the advised
// repair changes.
#include <cstdio>

#include <veltron/veltron.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    veltron::Program program;
    if (const int16_t code = veltron::OpenProgramFile(argv[i], program); code != 0) {
      std::printf("%s: %s\n", argv[i], veltron::ErrorText(code).c_str());
      continue;
    }
    veltron::Examination examination(program);
    veltron::Analysis analysis(examination, {});
    const veltron::ProgramFindings findings = veltron::AnalyseProgram(analysis, false);
    if (!findings.crtAnalysed) {
      std::printf("%s: no CRT unit to repair\n", argv[i]);
      continue;
    }
    const veltron::OverflowPrediction overflow = veltron::PredictOverflow(findings.crt);
    if (overflow.kind == veltron::OverflowPrediction::Kind::kAt) {
      std::printf("%s: overflows from %lld MHz\n", argv[i], static_cast<long long>(overflow.pentium));
    } else {
      std::printf("%s: %s\n", argv[i],
                  overflow.kind == veltron::OverflowPrediction::Kind::kNever ? "holds at any speed" : "not known");
    }
    const veltron::RepairAdvice advice = veltron::AdviceFor(findings.crt);
    if (advice.repair == veltron::AdvisedRepair::kNone) continue;
    const veltron::RepairPlan plan = veltron::PlanCrtRepair(examination, findings.crt,
                                                            veltron::AdvisesDelayRepair(advice), advice.divisor);
    if (plan.refusal != nullptr) {
      std::printf("  %s\n", plan.refusal);
      continue;
    }
    for (const veltron::PatchRecord& patch : plan.patches) {
      std::printf("  %08X: %zu bytes\n", static_cast<unsigned>(patch.patchAddress), patch.patchBytes.size());
    }
  }
  return 0;
}
