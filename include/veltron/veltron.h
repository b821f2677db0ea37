// VELTRON as a library: DOS and Windows executables opened as values and
// analysed, and the Borland Pascal 7 CRT calibration found and repaired.
// Nothing here writes to a terminal, asks, or ends the process; every value
// is the caller's, and two analyses on two threads share nothing.
//
//   veltron::Program program;
//   if (veltron::OpenProgramFile("GAME.EXE", program) == 0) {
//     veltron::Examination examination(program);
//     veltron::Analysis analysis(examination, {});
//     const veltron::ProgramFindings findings = veltron::AnalyseProgram(analysis, false);
//     if (findings.crtAnalysed) {
//       const veltron::RepairAdvice advice = veltron::AdviceFor(findings.crt);
//       const veltron::RepairPlan plan = veltron::PlanCrtRepair(
//           examination, findings.crt, veltron::AdvisesDelayRepair(advice), advice.divisor);
//       // plan.patches: the bytes that change where; veltron::StoreCopy writes the copy.
//     }
//   }
//
// What each part offers:
//   exe/program.h       Program, OpenProgram (bytes in memory), OpenProgramFile,
//                       Examination (a reading of a program and its tables)
//   exe/unpack_target.h the unpacked program of an LZEXE or PKLITE program
//   repair/analysis.h   Analysis, AnalysisOptions
//   repair/analyse.h    AnalyseProgram: the whole analysis the report makes
//   repair/findings.h   the findings records (compiler, PE, NE, CRT unit, /BRUTE)
//   repair/crt.h        KindOfCrt, PredictOverflow
//   repair/plan.h       RepairPlan, AdviceFor, PlanCrtRepair, PlanBruteRepair,
//                       ApplyPatches
//   repair/copy.h       StoreCopy: the repaired copy through a new file
//   disasm/disasm.h     DisassembleInstruction: one x86 instruction as a line
//   target/archive.h    ReadArchive, ReadArchiveFile: the members of archives
#pragma once

#include "disasm/disasm.h"
#include "exe/program.h"
#include "exe/unpack_target.h"
#include "repair/analyse.h"
#include "repair/analysis.h"
#include "repair/copy.h"
#include "repair/crt.h"
#include "repair/findings.h"
#include "repair/plan.h"
#include "target/archive.h"

namespace veltron {

// The version of the library, as the program's --version names it.
inline constexpr int kLibraryVersionMajor = 1;
inline constexpr int kLibraryVersionMinor = 2;

}  // namespace veltron
