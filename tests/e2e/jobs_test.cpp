// Reports on several threads: whatever asks or waits does so in the walk's
// order, with the same answers taken, so that a run at -j 4 writes and
// ends as the same run at -j 1 does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/run_binary.h"

namespace {

struct Case {
  const char* what;
  std::vector<std::string> options;
  std::string keys;
};

TEST(Jobs, DialoguesAndMonitorsComeInTheWalksOrder) {
  setenv("TZ", "UTC0", 1);
  fixtures::TempDir dir;
  fixtures::WriteExampleTree(dir);
  const Case cases[] = {
      // Every repair dialogue declined, until the keys end (Esc).
      {"dialogues declined", {"/Q", "/S"}, "NNNNNN"},
      // A repair made and its replacement declined, then the run ended at the next question.
      {"one repair, then Esc", {"/Q", "/S"}, "YN\x1b"},
      // The monitor after every file, left with Q each time, then Esc.
      {"monitor each file", {"/Q", "/X", "/S", "/MON"}, "QQQQ\x1b"},
      // The page prompt (redirected output never pauses) and the DOS header views.
      {"header views", {"/Q", "/X", "/S", "/H", "/P"}, "    "},
      // A collection repaired and replaced without questions, backups kept.
      {"repair and replace", {"/Q", "/S", "--repair=replace"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<fixtures::RunResult> runs;
    for (const char* jobs : {"1", "4"}) {
      fixtures::TempDir scratch;
      fixtures::WriteExampleTree(scratch);
      std::vector<std::string> arguments = {"-j", jobs};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.push_back(scratch.path());
      fixtures::RunResult r = fixtures::RunProgram(VELTRON_BINARY, arguments, c.keys, scratch.path());
      // The scratch folder's name differs between the runs.
      for (size_t at = r.output.find(scratch.path()); at != std::string::npos; at = r.output.find(scratch.path())) {
        r.output.replace(at, scratch.path().size(), "$DIR/");
      }
      runs.push_back(r);
    }
    EXPECT_EQ(runs[0].exitCode, runs[1].exitCode) << c.what;
    EXPECT_EQ(runs[0].output, runs[1].output) << c.what;
    EXPECT_EQ(runs[0].errors, runs[1].errors) << c.what;
    EXPECT_GT(runs[0].output.size(), 200u) << c.what;
  }
}

}  // namespace
