#include "exe/exthdr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exe/opening.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pe_builder.h"
#include "repair/opened_target.h"
#include "support/monitor_hook.h"

namespace veltron {
namespace {

std::vector<std::string> openings;

void NoteOpening(char command, int32_t fileAddress) {
  openings.push_back(std::string(1, command) + ":" + std::to_string(fileAddress));
}

class Detection : public OpenedTarget {
 protected:
  void SetUp() override {
    OpenedTarget::SetUp();
    saved_ = InstalledMonitorOpener();
    openings.clear();
  }
  void TearDown() override {
    InstallMonitorOpener(saved_);
    OpenedTarget::TearDown();
  }
  MonitorOpener saved_ = nullptr;
};

TEST_F(Detection, UnknownOemIsNotedQuietlyAndShownAsTheModeAsks) {
  fixtures::ExtendedExe e;
  e.headerOffset = 0;
  e.oemId = 1;
  ASSERT_EQ(Open(fixtures::Build(e)), 0);
  InstallMonitorOpener(NoteOpening);
  StartMemoryConsole(true, "x");  // keys can still come
  target.reportNote.clear();
  int16_t error = -1;
  const ExtendedFinding finding = DetectExtendedKind(error);
  EXPECT_EQ(finding, ExtendedFinding::UnknownOem);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(target.reportNote, "unknown OEM");
  EXPECT_TRUE(openings.empty());
  EXPECT_EQ(TakeMemoryOutput(), "");
  // From the monitor itself the monitor is not opened again.
  ShowExtendedFinding(finding, ViewMode::FromMonitor);
  EXPECT_TRUE(openings.empty());
  ShowExtendedFinding(finding, ViewMode::Quiet);
  EXPECT_EQ(openings, std::vector<std::string>{"D:0"});
  EXPECT_EQ(TakeMemoryOutput(), "");
}

TEST_F(Detection, KindsLoadTheirRecordsBeforeTheViewWritesTheLine) {
  ASSERT_EQ(Open(fixtures::Build(fixtures::PeProgram{})), 0);
  int16_t error = -1;
  EXPECT_EQ(DetectExtendedKind(error), ExtendedFinding::Kind);
  EXPECT_EQ(target.ExeKind, kKindPe);
  const ExtendedRecords records = LoadExtendedRecords();
  EXPECT_TRUE(records.viewable);
  EXPECT_EQ(TakeMemoryOutput(), "");
  ShowExtendedKindView(records, ViewMode::Reload);
  EXPECT_EQ(TakeMemoryOutput(), "00000080  PE-EXE with Extended Header\n");
  // No header where LFAnew points and no OEM fields: error 21, nothing found.
  fixtures::ExtendedExe none;
  none.headerOffset = 0;
  ASSERT_EQ(Open(fixtures::Build(none)), 0);
  EXPECT_EQ(DetectExtendedKind(error), ExtendedFinding::None);
  EXPECT_EQ(error, kErrSearchStart);
}

TEST_F(Detection, TheOpeningWritesNothingAndItsCallerShowsWhatItWants) {
  InstallMonitorOpener(NoteOpening);
  StartMemoryConsole(true, "x");
  fixtures::ExtendedExe oem;
  oem.headerOffset = 0;
  oem.oemId = 1;
  target.fullName = "T.EXE";
  const int16_t opened = OpenTarget(fixtures::Build(oem));
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(target.reportNote, "unknown OEM");
  EXPECT_TRUE(openings.empty());
  EXPECT_EQ(ShowOpenedTarget(ViewMode::Quiet, opened), 0);
  EXPECT_EQ(openings, std::vector<std::string>{"D:0"});
  // A reload shows the extended-header line of the program it opened.
  EXPECT_EQ(ShowOpenedTarget(ViewMode::Reload, OpenTarget(fixtures::Build(fixtures::PeProgram{}))), 0);
  EXPECT_EQ(TakeMemoryOutput(), "00000080  PE-EXE with Extended Header\n");
  EXPECT_EQ(openings.size(), 1u);
  // What failed to open has nothing to show and keeps its code.
  EXPECT_EQ(ShowOpenedTarget(ViewMode::Reload, OpenTarget(fixtures::Bytes(10, 0))), kErrCorrupt);
  EXPECT_EQ(TakeMemoryOutput(), "");
}

}  // namespace
}  // namespace veltron
