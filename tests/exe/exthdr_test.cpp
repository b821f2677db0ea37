#include "exe/exthdr.h"

#include <gtest/gtest.h>

#include <string>

#include "exe/opening.h"
#include "fixtures/examined_program.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pe_builder.h"
#include "console/console.h"
#include "console/console_sink.h"

namespace veltron {
namespace {

// Programs opened from memory, the views written to the memory console.
// The monitor is no longer opened by the views: they answer kOpenMonitor
// and the caller opens it.
class Detection : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }
  int16_t Open(const fixtures::Bytes& bytes) { return opened_.OpenImage(bytes); }
  ExaminedProgram opened_;
  ConsoleSink out_;
};

fixtures::Bytes OemProgram() {
  fixtures::ExtendedExe e;
  e.headerOffset = 0;
  e.oemId = 1;
  return fixtures::Build(e);
}

TEST_F(Detection, UnknownOemIsNotedQuietlyAndShownAsTheModeAsks) {
  ASSERT_EQ(Open(OemProgram()), 0);
  StartMemoryConsole(true, "x");  // a key that nothing here takes
  Program& program = opened_.program();
  program.target.reportNote.clear();
  int16_t error = -1;
  const ExtendedFinding finding = DetectExtendedKind(opened_.reader(), program, error);
  EXPECT_EQ(finding, ExtendedFinding::UnknownOem);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(program.target.reportNote, "unknown OEM");
  EXPECT_EQ(TakeMemoryOutput(), "");
  // From the monitor itself the monitor is not asked for again.
  OpenedView view = ShowOpenedProgram(opened_.exam(), ViewMode::FromMonitor, 0, out_);
  EXPECT_EQ(view.end, ViewEnd::kBack);
  EXPECT_EQ(view.code, 0);
  view = ShowOpenedProgram(opened_.exam(), ViewMode::Quiet, 0, out_);
  EXPECT_EQ(view.end, ViewEnd::kOpenMonitor);
  EXPECT_EQ(view.code, 0);
  EXPECT_EQ(TakeMemoryOutput(), "");
  EXPECT_EQ(ReadCommandKey(), 'X');  // no key was taken
}

TEST_F(Detection, KindsLoadTheirRecordsBeforeTheViewWritesTheLine) {
  ASSERT_EQ(Open(fixtures::Build(fixtures::PeProgram{})), 0);
  int16_t error = -1;
  EXPECT_EQ(DetectExtendedKind(opened_.reader(), opened_.program(), error), ExtendedFinding::Kind);
  EXPECT_EQ(opened_.target().ExeKind, kKindPe);
  const ExtendedRecords records = LoadExtendedRecords(opened_.exam());
  EXPECT_TRUE(records.viewable);
  EXPECT_FALSE(records.unknownOem);
  EXPECT_EQ(opened_.tables().pe.header.Machine, 0x014C);
  EXPECT_EQ(TakeMemoryOutput(), "");
  EXPECT_EQ(ShowExtendedKindView(opened_.exam(), records, ViewMode::Reload, out_), ViewEnd::kBack);
  EXPECT_EQ(TakeMemoryOutput(), "00000080  PE-EXE with Extended Header\n");
  // No header where LFAnew points and no OEM fields: error 21, nothing found.
  fixtures::ExtendedExe none;
  none.headerOffset = 0;
  ASSERT_EQ(Open(fixtures::Build(none)), 0);
  EXPECT_EQ(DetectExtendedKind(opened_.reader(), opened_.program(), error), ExtendedFinding::None);
  EXPECT_EQ(error, kErrSearchStart);
}

TEST_F(Detection, TheOpeningWritesNothingAndItsCallerShowsWhatItWants) {
  StartMemoryConsole(true, "x");
  const int16_t opened = Open(OemProgram());
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(opened_.target().reportNote, "unknown OEM");
  EXPECT_EQ(opened_.program().opened, ExtendedFinding::UnknownOem);
  EXPECT_EQ(TakeMemoryOutput(), "");
  OpenedView view = ShowOpenedProgram(opened_.exam(), ViewMode::Quiet, opened, out_);
  EXPECT_EQ(view.code, 0);
  EXPECT_EQ(view.end, ViewEnd::kOpenMonitor);
  EXPECT_EQ(TakeMemoryOutput(), "");
  // A reload shows the extended-header line of the program it opened, and
  // asks for no monitor.
  const int16_t reopened = Open(fixtures::Build(fixtures::PeProgram{}));
  view = ShowOpenedProgram(opened_.exam(), ViewMode::Reload, reopened, out_);
  EXPECT_EQ(view.code, 0);
  EXPECT_EQ(view.end, ViewEnd::kBack);
  EXPECT_EQ(TakeMemoryOutput(), "00000080  PE-EXE with Extended Header\n");
  // What failed to open has nothing to show and keeps its code.
  const int16_t failed = Open(fixtures::Bytes(10, 0));
  view = ShowOpenedProgram(opened_.exam(), ViewMode::Reload, failed, out_);
  EXPECT_EQ(view.code, kErrCorrupt);
  EXPECT_EQ(view.end, ViewEnd::kBack);
  EXPECT_EQ(TakeMemoryOutput(), "");
  EXPECT_EQ(ReadCommandKey(), 'X');  // no key was taken
}

}  // namespace
}  // namespace veltron
