// A test whose target is a file built in memory and opened as the report
// opens an archive member, from memory, with the output going to the
// memory console.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "driver/options.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"
#include "repair/identify.h"
#include "support/console.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {

class OpenedTarget : public testing::Test {
 protected:
  void SetUp() override {
    runOptions = RunOptions{};
    runOptions.offerPatch = false;
    StartMemoryConsole(true, "");
  }
  void TearDown() override {
    ReleaseTargetTables();
    CloseTarget();
    runOptions = RunOptions{};
  }
  int16_t Open(const fixtures::Bytes& bytes) {
    ReleaseTargetTables();
    CloseTarget();
    target.fullName = "T.EXE";
    target.programName = target.fullName;
    compilerText.clear();
    const int16_t result = OpenTarget(bytes);
    TakeMemoryOutput();
    return result;
  }
};

// A Pascal program built with the options, then changed by edit, which gets
// the file, the file offset of the load image and the builder's layout.
inline fixtures::Bytes EditedPascal(
    const fixtures::PascalOptions& options,
    const std::function<void(fixtures::Bytes&, size_t, const fixtures::PascalLayout&)>& edit) {
  const fixtures::PascalProgram program = fixtures::BuildPascalProgram(options);
  fixtures::Bytes file = fixtures::Build(program.exe);
  const size_t image = static_cast<size_t>(file[8] | (file[9] << 8)) * 16;
  edit(file, image, program.layout);
  return file;
}

}  // namespace veltron
