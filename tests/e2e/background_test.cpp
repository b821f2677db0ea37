// Runs in the background of a terminal, as `veltron ... > out.txt &` from
// a shell with job control: a run that asks nothing never touches the
// terminal's modes and never stops; one that comes to a question stops as
// for terminal input and asks once it is brought to the foreground.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pty_session.h"

namespace {

using fixtures::PtyOptions;
using fixtures::PtySession;

class Background : public testing::Test {
 protected:
  void SetUp() override { fixtures::WriteExampleTree(dir_); }
  static void ExpectModesUntouched(const PtySession& session) {
    EXPECT_EQ(session.Modes().c_lflag, session.initialModes().c_lflag);
    EXPECT_EQ(session.Modes().c_iflag, session.initialModes().c_iflag);
  }
  fixtures::TempDir dir_;
  fixtures::TempDir out_;
};

// Each run in the background ends as it ends in the foreground, with the
// same output file and exit code, without a stop.
TEST_F(Background, ARunThatAsksNothingFinishesAndWritesEverything) {
  const std::vector<std::vector<std::string>> runs = {
      {"/Q", "/X", "/S", "."},
      {"--json", "/S", "."},
      {"--no-dialog", "/Q", "/S", "."},
      {"/Q", "/H", "/P", "/S", "."},  // pauses and prompts that a redirected run leaves out
      {"/Q", "/X", "NOSUCH"},   // exit code 2
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    std::string files[2];
    int codes[2];
    for (const bool background : {false, true}) {
      PtyOptions options;
      options.output = fixtures::PtyOutput::File;
      options.outputFile = out_.path() + (background ? "background.txt" : "foreground.txt");
      options.background = background;
      PtySession session(VELTRON_BINARY, args, dir_.path(), options);
      EXPECT_EQ(session.InForeground(), !background);
      EXPECT_EQ(session.WaitForStop(), -1) << "stopped";
      codes[background] = session.Wait();
      ExpectModesUntouched(session);
      const fixtures::Bytes bytes = fixtures::ReadFile(options.outputFile);
      files[background].assign(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(codes[1], codes[0]);
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(codes[0], args[2] == "NOSUCH" ? 2 : 0);
    if (args[2] != "NOSUCH") {
      EXPECT_NE(files[0].find("sub/"), std::string::npos) << files[0];  // the whole walk
    }
  }
}

// A question with the terminal as output waits for the foreground: the job
// stops before it asks, with the terminal untouched, and asks after fg.
TEST_F(Background, AQuestionWaitsForTheForeground) {
  PtyOptions options;
  options.background = true;
  PtySession session(VELTRON_BINARY, {"/Q", "BP7DELAY"}, dir_.path(), options);
  ASSERT_EQ(session.WaitForStop(), SIGTTIN) << session.output();
  EXPECT_EQ(session.output().find("Patch Delay ok?"), std::string::npos) << session.output();
  ExpectModesUntouched(session);
  session.Foreground();
  ASSERT_TRUE(session.WaitFor("Patch Delay ok?")) << session.output();
  EXPECT_FALSE(session.Modes().c_lflag & ICANON);  // raw for the key it now waits for
  session.Send("n");
  EXPECT_EQ(session.Wait(), 0);
  ExpectModesUntouched(session);
}

}  // namespace
