// The interactive file monitor.
#pragma once

#include <cstdint>
#include <memory>

#include "exe/program.h"
#include "monitor/session.h"
#include "console/console_sink.h"

namespace veltron {

// Opens the monitor on a copy of the program given, with what its caller
// had loaded of its tables, at a file address with a command ("D" dump,
// "U" unassemble); returns when the user leaves it. What the monitor
// loads, unpacks or reopens is its own: the caller's program stays as it is.
void FileMonitor(MonitorRun& run, const Program& program, const ProgramTables& tables, char command,
                 int32_t address);

// One monitor as it runs.
struct MonitorState {
  MonitorState(MonitorRun& runState, const Program& program, const ProgramTables& tables)
      : run(runState), session(program, tables), out(runState.pager, &runState.monitorAsked) {}
  MonitorRun& run;
  ProgramSession session;
  // While the unpacked program of a packed file is shown: the packed file.
  std::unique_ptr<Program> packed;
  ConsoleSink out;

  Examination& exam() { return session.exam(); }
  const TargetValues& target() const { return session.target(); }
};

// The command handler of both views: current is the file address the view
// stands at; address gets the new view address, or -1 where the view stays.
void RunCommand(MonitorState& monitor, uint8_t key, int32_t current, int32_t& address);

}  // namespace veltron
