// The JSON Lines output (--json): one object per reported file, written
// from the file's report record and the text lines its report wrote.
// The "JSON output" section of doc/user-guide.md gives the schema.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/report.h"
#include "repair/findings.h"

namespace veltron {

// The version of the schema the objects follow.
inline constexpr int kJsonSchemaVersion = 1;

// The verdict on an analysed CRT unit, as the report and the dialogue
// would give it.
struct CrtVerdict {
  CrtKind kind = CrtKind::kNone;
  RepairAdvice advice;
};

// One JSON object on one line (no line end, ASCII only): the record and
// lines, the file's report text without its line ends. The CRT verdict is
// KindOfCrt and AdviceFor of the record's unit.
std::string JsonReportLine(const FileReport& report, const std::vector<std::string>& lines);
// The same with the verdict given.
std::string JsonReportLine(const FileReport& report, const std::vector<std::string>& lines,
                           const CrtVerdict& verdict);

// The object of an archive's fault (a member that cannot be read, an
// archive cut short): the record's name and archive, an error whose code is
// null and whose text is the problem, and the fault's report lines.
std::string JsonFaultLine(const FileReport& report, std::string_view problem, const std::vector<std::string>& lines);

// The lines of a file's captured report text: cut at each line end, the
// last line end ending the last line; the Path: line block that leads the
// file's first report in a folder (an empty line and "Path: " + dir) is not
// part of them.
std::vector<std::string> ReportTextLines(std::string_view text, const std::string& dir);

// A time (seconds since 1970) as ISO 8601 in the host's local time with its
// offset: "2000-01-01T13:00:00+01:00".
std::string IsoLocalTime(int64_t seconds);
// A DOS date and time, taken as the host's local time, in the same form;
// empty when the host cannot place it.
std::string IsoLocalTime(uint16_t dosDate, uint16_t dosTime);

}  // namespace veltron
