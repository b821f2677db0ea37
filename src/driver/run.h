// What one run of the program holds from its start to its end: the
// options, the walk's counts, the page prompt, the report's console sink
// and what the interactive parts keep. It is made by RunMain and handed to
// everything that needs it; nothing of it lives in a global.
#pragma once

#include <cstdint>
#include <string>

#include "driver/options.h"
#include "monitor/session.h"
#include "console/console_sink.h"
#include "console/paging.h"

namespace veltron {

// What a run that repairs without asking (or restores backups) did.
struct RepairTally {
  uint32_t repaired = 0, replaced = 0, skipped = 0, failed = 0, restored = 0;
};

struct SelectionState {
  uint32_t fileCount = 0;
  RepairTally repairs;
  std::string lastPath;
  std::string searchMask;
  bool folderUnreadable = false;  // the current argument's walk met a folder it cannot list
};

struct RunContext {
  explicit RunContext(const RunOptions& given) : options(given), out(&pager, &monitor.monitorAsked) {
    monitor.pager = &pager;
    monitor.analysis.traceMatches = options.debugMatches;
  }
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  RunOptions options;
  SelectionState selection;
  Pager pager;
  MonitorRun monitor;
  // The report's text goes here, in the walk's order.
  ConsoleSink out;

  // The monitor after every file: asked for by /MON, or by an M at a page prompt.
  bool MonitorEach() const { return options.monitorEach || monitor.monitorAsked; }
};

}  // namespace veltron
