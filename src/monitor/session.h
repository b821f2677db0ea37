// What the interactive parts (the monitor and the dialogues that write a
// repaired copy) hold: the program they show, which they may reopen or
// replace as they go, and what they keep for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "exe/program.h"
#include "repair/analysis.h"
#include "repair/copy.h"
#include "console/paging.h"

namespace veltron {

// Kept for the whole run.
struct MonitorRun {
  std::string lastSearchText;  // the last non-empty search input
  // The segment number of the last line the unassemble view classified,
  // FFFFh after a line without segment; the default segment of logical input.
  uint16_t currentSegment = 0;
  CopyLedger copies;           // what the run wrote as repaired copies
  AnalysisOptions analysis;    // /DEB traces the monitor's searches too
  Pager* pager = nullptr;      // the run's page prompt; nullptr: none
  bool monitorAsked = false;   // an M at a page prompt asked for the monitor after every file
};

// A program as the interactive parts show it, with what has been loaded
// of its tables. Reopening reads the file of its name anew.
class ProgramSession {
 public:
  ProgramSession() : exam_(program_) {}
  explicit ProgramSession(Program program) : program_(std::move(program)), exam_(program_) {}
  ProgramSession(const Program& program, const ProgramTables& tables) : program_(program), exam_(program_) {
    exam_.tables = tables;
  }
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  Program& program() { return program_; }
  const Program& program() const { return program_; }
  TargetValues& target() { return program_.target; }
  const TargetValues& target() const { return program_.target; }
  Examination& exam() { return exam_; }
  const Examination& exam() const { return exam_; }
  bool IsOpen() const { return program_.bytes.IsOpen(); }

  // Shows the program given, with nothing of its tables loaded.
  void Show(Program program);
  // Opens the file under the program's name anew (its names stay, nothing
  // of its tables is loaded); answers the opening's code.
  int16_t Reopen();
  // Lets go of the program's bytes (its file is about to be replaced).
  void Close();

 private:
  Program program_;
  Examination exam_;
};

}  // namespace veltron
