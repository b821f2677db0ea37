// The repairs as plans: which bytes change where, for the divisor repair,
// the Delay-routine repair and /BRUTE. Planning reads the program and
// writes nothing; the copy writer (repair/copy.h) applies a plan.
#pragma once

#include <cstdint>
#include <vector>

#include "exe/program.h"
#include "repair/analysis.h"
#include "repair/findings.h"

namespace veltron {

// Bytes that replace the program's bytes from a file address on.
struct PatchRecord {
  int32_t patchAddress;
  std::vector<uint8_t> patchBytes;
};

struct RepairPlan {
  // In the order they were planned; where two overlap, the later one wins.
  std::vector<PatchRecord> patches;
  // Nothing changes: the divisor stays and no Delay repair was asked for.
  bool nothingToPatch = false;
  // The repair cannot be made; the line that says why ("... => Break").
  const char* refusal = nullptr;
  // Where the monitor starts when the copy is shown in it.
  int32_t monitorAddress = 0;

  bool Writable() const { return !nothingToPatch && refusal == nullptr; }
};

// The repair that the analysis's unit is advised (AdviceFor), or the one a
// dialogue chose: the divisor newDivisor, and the Delay routine repaired
// when patchDelay. The planning of a first DOS Delay repair forgets the
// examination's segment list (rebuilt at its next use).
RepairPlan PlanCrtRepair(Examination& examination, const CrtLocation& crt, bool patchDelay, uint16_t newDivisor);

// /BRUTE: every calibration in the load image.
BruteFindings FindBruteCalibrations(Analysis& analysis);
// Every divisor the findings name set to newDivisor.
RepairPlan PlanBruteRepair(const BruteFindings& findings, uint16_t newDivisor);

// One patch typed in the monitor.
RepairPlan PlanBytes(int32_t address, std::vector<uint8_t> bytes);

// Puts the plan's bytes that fall into block (which starts at file offset
// start) in place.
void ApplyPatches(const RepairPlan& plan, int64_t start, uint8_t* block, size_t count);

// Whether a repair of this advice rewrites the Delay routine.
bool AdvisesDelayRepair(const RepairAdvice& advice);

}  // namespace veltron
