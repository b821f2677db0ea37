// A monitor test: a program built in memory and opened as the report opens
// it, a monitor made on it as FileMonitor makes one, and keys and output
// through the memory console. Each test gets a fresh run, program and
// monitor.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "exe/program.h"
#include "exe/segments.h"
#include "fixtures/exe_builder.h"
#include "monitor/address.h"
#include "monitor/monitor.h"
#include "monitor/session.h"
#include "console/console.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

class MonitorTest : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }
  // Opens the file as the report does (the caller's program, nothing of its
  // tables loaded) and makes a monitor on it with its segment list built.
  // The run goes on: what it keeps (the current segment, the last search)
  // stays from one opening to the next.
  void Open(const fixtures::Bytes& bytes, const std::string& name = "T.EXE") {
    monitor_.reset();
    tables_ = ProgramTables{};
    const int16_t code = OpenProgramFile(dir_.Write(name, bytes), program_);
    monitor_.emplace(run_, program_, tables_);
    BuildSegmentList(exam());
    ResetSegmentCache(exam().tables);
    TakeMemoryOutput();
    ASSERT_EQ(code, 0);
  }
  static void Keys(const std::string& keys) { StartMemoryConsole(true, keys); }

  MonitorState& monitor() { return *monitor_; }
  Examination& exam() { return monitor_->exam(); }
  // The program the monitor shows.
  const TargetValues& target() const { return monitor_->target(); }

  fixtures::TempDir dir_;
  MonitorRun run_;
  // What the caller (the report) holds: the program and its tables.
  Program program_;
  ProgramTables tables_;
  std::optional<MonitorState> monitor_;
};

// A DOS program with a header of two paragraphs (the image starts at 20h).
inline fixtures::DosExe SmallDos(const fixtures::Bytes& image) {
  fixtures::DosExe exe;
  exe.headerParagraphs = 2;
  exe.image = image;
  return exe;
}

}  // namespace veltron
