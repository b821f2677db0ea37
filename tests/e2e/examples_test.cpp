// The bundled examples/ folder is what the fixture builder makes, and the
// report over it shows every kind it holds.
#include <gtest/gtest.h>

#include "fixtures/dosbox.h"
#include "fixtures/examples.h"
#include "fixtures/run_binary.h"

namespace {

TEST(Examples, FolderMatchesTheBuilder) {
  const std::string folder = std::string(VELTRON_SOURCE_DIR) + "/examples/";
  for (const fixtures::Example& example : fixtures::AllExamples()) {
    EXPECT_EQ(fixtures::ReadFile(folder + example.name), example.bytes)
        << example.name << " differs: regenerate with `cmake --build --preset release --target examples`";
  }
}

// The runnable demo is what nasm assembles from our source.
TEST(Examples, DemoIsTheAssembledSource) {
  if (fixtures::FindOnPath("nasm").empty()) GTEST_SKIP() << "nasm is not installed";
  const fixtures::TempDir dir;
  std::string messages;
  ASSERT_TRUE(fixtures::AssembleWithNasm(std::string(VELTRON_SOURCE_DIR) + "/tests/dos/bp7demo.asm", dir.path() + "DEMO.EXE",
                                         fixtures::kDemoExampleDefines, messages))
      << messages;
  EXPECT_EQ(fixtures::ReadFile(std::string(VELTRON_SOURCE_DIR) + "/examples/" + fixtures::kDemoExampleName),
            fixtures::ReadFile(dir.path() + "DEMO.EXE"))
      << "regenerate with `cmake --build --preset release --target examples`";
}

TEST(Examples, ReportShowsEveryExample) {
  const std::string folder = std::string(VELTRON_SOURCE_DIR) + "/examples/";
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", folder + "*.*"});
  EXPECT_EQ(r.exitCode, 0);
  for (const fixtures::Example& example : fixtures::AllExamples()) {
    EXPECT_NE(r.output.find("\n" + example.name + " "), std::string::npos) << example.name << "\n" << r.output;
  }
  EXPECT_NE(r.output.find(" MZ PKLITE V1."), std::string::npos);
  EXPECT_NE(r.output.find("   oh dear, File is either corrupt or a renamed .COM"), std::string::npos);
}

}  // namespace
