// A monitor test: a target built in memory, opened as the report opens it,
// with keys and output through the memory console.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/options.h"
#include "exe/segments.h"
#include "fixtures/exe_builder.h"
#include "monitor/address.h"
#include "support/console.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    runOptions = RunOptions{};
    runOptions.offerPatch = false;
    currentSegment = 0;
    StartMemoryConsole(true, "");
  }
  void TearDown() override {
    ReleaseTargetTables();
    CloseTarget();
    runOptions = RunOptions{};
  }
  // Opens the file as the report does and builds its segment list.
  void Open(const fixtures::Bytes& bytes, const std::string& name = "T.EXE") {
    ReleaseTargetTables();
    CloseTarget();
    target.fullName = dir_.Write(name, bytes);
    ASSERT_EQ(OpenTarget(), 0);
    BuildSegmentList();
    ResetSegmentCache();
    TakeMemoryOutput();
  }
  static void Keys(const std::string& keys) { StartMemoryConsole(true, keys); }
  fixtures::TempDir dir_;
};

// A DOS program with a header of two paragraphs (the image starts at 20h).
inline fixtures::DosExe SmallDos(const fixtures::Bytes& image) {
  fixtures::DosExe exe;
  exe.headerParagraphs = 2;
  exe.image = image;
  return exe;
}

}  // namespace veltron
