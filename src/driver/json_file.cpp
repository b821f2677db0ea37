#include "driver/json_file.h"

#include <string>
#include <vector>

#include "driver/json.h"
#include "console/console.h"

namespace veltron {

JsonFileReport::JsonFileReport(bool on) : on_(on) {
  if (on_) TakeCapturedOutput();
}

void JsonFileReport::Write(const FileReport& report) const {
  if (!on_) return;
  const std::vector<std::string> lines = ReportTextLines(TakeCapturedOutput(), report.dir);
  WriteUncaptured(JsonReportLine(report, lines) + "\n");
}

void JsonFileReport::WriteFault(const FileReport& report, std::string_view problem) const {
  if (!on_) return;
  const std::vector<std::string> lines = ReportTextLines(TakeCapturedOutput(), report.dir);
  WriteUncaptured(JsonFaultLine(report, problem, lines) + "\n");
}

}  // namespace veltron
