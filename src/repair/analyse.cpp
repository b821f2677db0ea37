/*
 * Takes one of three routes, the brute count ahead of any format check, and analyses the CRT unit
 * only after an error-free identification as Borland Pascal 7.
 */
#include "repair/analyse.h"

#include "repair/crt.h"
#include "repair/identify.h"
#include "repair/plan.h"
#include "repair/signatures.h"
#include "target/open.h"

namespace veltron {

ProgramFindings AnalyseProgram(Analysis& a, bool bruteForce) {
  ProgramFindings f;
  Reader& r = a.reader();
  if (bruteForce) {
    f.route = AnalysisRoute::kBrute;
    f.brute = FindBruteCalibrations(a);
  } else if (a.target().ExeKind == kKindDos) {
    f.route = AnalysisRoute::kDos;
    f.dos = IdentifyDosCompiler(a);
    f.error = r.error;
    if (f.error == 0 && a.compilerText == kBp7Text) {
      f.dosCrt = AnalyseDosCrt(a);
      f.crtAnalysed = f.dosCrt.unitAnalysed;
    }
  } else {
    f.route = IdentifyExtendedExe(a, f);
    f.error = r.error;
    if (f.error == 0 && a.compilerText == kBp7Text && a.crt.crtFound) {
      AnalyseCrtUnit(a);
      f.crtAnalysed = true;
    }
  }
  if (f.crtAnalysed) f.crt = a.crt;
  // Read last, so it includes an error from the CRT analysis, which f.error was taken too early to
  // hold.
  f.pendingError = r.error;
  return f;
}

}  // namespace veltron
