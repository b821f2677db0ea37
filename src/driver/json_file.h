// --json in the report of one file: the file's report text goes into the
// console's capture, and one JSON line is written from the file's record
// and that text (driver/json.h).
#pragma once

#include <string_view>

#include "driver/report.h"

namespace veltron {

// Made where the report of one file (or archive member) begins: what was
// written before it (the Path: line of an earlier file, a syntax line) is
// dropped, and the file's own text is caught from here. Write ends the
// file's report with its JSON line; a file that is not reported (left out
// by the selection) calls no Write and has none. Without --json the object
// does nothing at all.
class JsonFileReport {
 public:
  explicit JsonFileReport(bool on);
  void Write(const FileReport& report) const;
  // An archive's fault (problem: its text) in place of a report.
  void WriteFault(const FileReport& report, std::string_view problem) const;

 private:
  bool on_;
};

}  // namespace veltron
