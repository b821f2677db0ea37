#include "driver/startup.h"

#include <cstdint>

#include "cpu/clock.h"
#include "driver/options.h"
#include "driver/select.h"
#include "support/console.h"
#include "support/format.h"

namespace veltron {

namespace {
int16_t pageLineCount = 0;
}

void ResetPagePause() { pageLineCount = 0; }

void PagePause() {
  if (OutputRedirected() || !runOptions.paging) return;
  ++pageLineCount;
  if (pageLineCount < 20) return;
  WriteText("   >>>>> Go on with key <<<<< ");
  const KeyPress key = ReadKey();
  const uint8_t code = (key.code >= 'a' && key.code <= 'z') ? static_cast<uint8_t>(key.code - 32) : key.code;
  if (code == 3 || code == 27) ExitProgram(0);
  EraseCurrentLine();
  pageLineCount = 0;
  if (code == 'M') runOptions.monitorEach = true;
}

void EndReportLine() {
  EndLine();
  PagePause();
}

int RunMain(const std::vector<std::string>& arguments) {
  runOptions = RunOptions{};
  ResetPagePause();
  if (ReadCommandLine(arguments) == ParseResult::BadDivisor) FatalError(1, "Error in new Delay value");
  DeriveVerboseFlags();
  if (!runOptions.quiet) {
    EndLine();
    WriteText("Patch Program for Borland Pascal 7");
    EndLine();
    WriteText("Zep  mar 00/ ek V1.2");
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
  if (runOptions.fileArgument.find('.') == std::string::npos) runOptions.fileArgument += ".EXE";
  SelectFiles(runOptions.fileArgument);
  return 0;
}

}  // namespace veltron
