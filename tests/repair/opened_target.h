// A test whose program is a file built in memory and opened as the report
// opens an archive member, from memory: each opening makes a fresh program
// with a fresh examination and analysis of it, and the writers' text goes
// to the memory console.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "exe/program.h"
#include "fixtures/examined_program.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"
#include "repair/analysis.h"
#include "repair/identify.h"
#include "console/console.h"
#include "console/console_sink.h"
#include "target/target.h"

namespace veltron {

class OpenedProgram : public testing::Test {
 protected:
  void SetUp() override { StartMemoryConsole(true, ""); }
  // Answers the opening's code; the analysis then works on the program.
  int16_t Open(const fixtures::Bytes& bytes) {
    analysis_.reset();
    const int16_t result = opened_.OpenImage(bytes);
    EXPECT_EQ(TakeMemoryOutput(), "");  // the opening writes nothing
    analysis_ = std::make_unique<Analysis>(opened_.exam(), options_);
    return result;
  }
  Analysis& analysis() { return *analysis_; }
  Program& program() { return opened_.program(); }
  Examination& exam() { return opened_.exam(); }
  // The pending error of the examination's reading.
  int16_t Error() { return opened_.reader().error; }
  // What the writer writes to the console's sink; nothing else may have
  // been written before it (the analyses write nothing).
  static std::string Written(const std::function<void(TextSink&)>& write) {
    EXPECT_EQ(TakeMemoryOutput(), "");
    ConsoleSink out;
    write(out);
    return TakeMemoryOutput();
  }

  AnalysisOptions options_;  // for the analyses of the next opening
  ExaminedProgram opened_;
  std::unique_ptr<Analysis> analysis_;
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
