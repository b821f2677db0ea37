// A test that writes the repaired copy of a program file: the program, a
// 5,000-byte DOS program whose bytes count upwards, lies alone in a folder
// of its own and is shown in a session, as the report shows it to the
// dialogue that writes its copy.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "exe/program.h"
#include "fixtures/exe_builder.h"
#include "monitor/copy_dialogue.h"
#include "monitor/session.h"
#include "repair/copy.h"
#include "repair/plan.h"
#include "console/console.h"
#include "support/files.h"

namespace veltron {

inline fixtures::Bytes CountingProgram() {
  fixtures::DosExe exe;
  exe.image.resize(5000 - 32);
  for (size_t i = 0; i < exe.image.size(); ++i) exe.image[i] = static_cast<uint8_t>(i);
  return Build(exe);
}

class CopySession : public testing::Test {
 protected:
  void SetUp() override {
    original_ = CountingProgram();
    dir_.Write("GAME.EXE", original_);
    ShowProgramFile();
  }
  void TearDown() override { ResetFileHooks(); }
  // Opens the program file anew and shows it in the session, as the report
  // does: the program the copy replaces is the one opened.
  void ShowProgramFile() {
    Program program;
    ASSERT_EQ(OpenProgramFile(ProgramPath(), program), 0);
    program.target.programName = program.target.fullName;
    session_.Show(std::move(program));
  }
  // Writes the copy with the keys given to the dialogue; answers the output.
  std::string Write(const RepairPlan& plan, const std::string& keys, const CopyPolicy& policy = {}) {
    StartMemoryConsole(true, keys);
    outcome_ = WritePatchedCopy(run_, session_, plan, policy);
    return TakeMemoryOutput();
  }
  std::string CopyPath() const { return dir_.path() + "GAME.EX$"; }
  std::string ProgramPath() const { return dir_.path() + "GAME.EXE"; }

  fixtures::TempDir dir_;
  fixtures::Bytes original_;
  MonitorRun run_;
  ProgramSession session_;
  CopyOutcome outcome_;
};

}  // namespace veltron
