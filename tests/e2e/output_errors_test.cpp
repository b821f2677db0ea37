// Standard output that cannot be written: the first failed write is
// reported once on standard error, nothing more is written, the run's
// work goes on and it ends with the error's code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/examples.h"
#include "fixtures/exe_builder.h"
#include "fixtures/run_binary.h"

namespace {

constexpr char kDiskFull[] = "veltron: write error: No space left on device\n";

class OutputErrors : public testing::Test {
 protected:
  void SetUp() override { fixtures::WriteExampleTree(dir_); }
  // The run with standard output put in place by `output` in the child.
  fixtures::RunResult Run(const std::vector<std::string>& args, const std::function<void()>& output,
                          const std::string& keys = "") {
    fixtures::RunPlan plan;
    plan.arguments = args;
    plan.cwd = dir_.path();
    if (!keys.empty()) plan.steps.push_back({"", nullptr, keys});
    plan.inChild = output;
    return fixtures::RunProgram(VELTRON_BINARY, plan);
  }
  std::string FileText(const std::string& path) {
    const fixtures::Bytes bytes = fixtures::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }
  fixtures::TempDir dir_;
};

void OutputTo(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
  close(fd);
}

// A pipe whose reader has gone; SIGPIPE as the parent left it.
void OutputToAClosedPipe(bool ignoreSigpipe) {
  int p[2];
  if (pipe(p) != 0 || dup2(p[1], STDOUT_FILENO) < 0) _exit(126);
  close(p[0]);
  close(p[1]);
  signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
}

TEST_F(OutputErrors, AFailedWriteIsReportedOnceAndEndsTheRunWithItsCode) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> output;
    std::string errors;
    int exitCode;
  };
  const Row rows[] = {
      {"text report to /dev/full", {"/Q", "/X", "/S", "."}, [] { OutputTo("/dev/full"); }, kDiskFull, 39},
      {"JSON to /dev/full", {"--json", "/S", "."}, [] { OutputTo("/dev/full"); }, kDiskFull, 39},
      {"a pipe without reader, SIGPIPE ignored", {"/Q", "/X", "/S", "."}, [] { OutputToAClosedPipe(true); },
       "veltron: write error: Broken pipe\n", 31},
      // As any command in a pipeline whose reader has gone: no message.
      {"a pipe without reader", {"/Q", "/X", "/S", "."}, [] { OutputToAClosedPipe(false); }, "", 128 + SIGPIPE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fixtures::RunResult r = Run(row.args, row.output);
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_EQ(r.errors, row.errors);
  }
}

// The size limit lets the first 1,024 bytes through, exactly as the
// output has them, and the write that goes beyond fails.
TEST_F(OutputErrors, AFileSizeLimitKeepsTheStartAndIsAWriteError) {
  const fixtures::RunResult whole = Run({"/Q", "/X", "/S", "."}, nullptr);
  ASSERT_GT(whole.output.size(), 1024u);
  const std::string file = dir_.path() + "report.txt";
  const fixtures::RunResult r = Run({"/Q", "/X", "/S", "."}, [&] {
    OutputTo(file.c_str());
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.exitCode, 39);
  EXPECT_EQ(r.errors, "veltron: write error: File too large\n");
  EXPECT_EQ(FileText(file), whole.output.substr(0, 1024));
}

// The work goes on without output: piped answers still repair the program.
TEST_F(OutputErrors, TheRunGoesOnWithoutOutput) {
  const fixtures::RunResult r = Run({"/Q", "BP7DELAY"}, [] { OutputTo("/dev/full"); }, "yn");
  EXPECT_EQ(r.exitCode, 39);
  EXPECT_EQ(r.errors, kDiskFull);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "BP7DELAY.EX$"));
}

// JSON into a file system that fills up: the object cut short is no
// silent end, and everything before it is there.
TEST_F(OutputErrors, JsonCutByAFullDiskIsAWriteError) {
  const fixtures::RunResult whole = Run({"--json", "/S", "."}, nullptr);
  fixtures::TempDir small;
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=8k,mode=0755") != 0) {
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  ASSERT_GT(whole.output.size(), 3 * 8192u);
  const std::string file = small.path() + "report.json";
  const fixtures::RunResult r = Run({"--json", "/S", "."}, [&] { OutputTo(file.c_str()); });
  const std::string kept = FileText(file);
  umount2(small.path().c_str(), MNT_DETACH);
  EXPECT_EQ(r.exitCode, 39);
  EXPECT_EQ(r.errors, kDiskFull);
  ASSERT_LT(kept.size(), whole.output.size());
  EXPECT_EQ(kept, whole.output.substr(0, kept.size()));
}

}  // namespace
