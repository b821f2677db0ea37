// Writing never costs the user a program: the real binary with piped
// answers against links, name clashes, a copy changed behind its back,
// closed standard descriptors, limits, full disks and unreadable folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/run_binary.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

constexpr char kReplace[] = "Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)";

// A Borland Pascal 7 program with the stock CRT unit that calls Delay.
Bytes Bp7Program() { return Build(fixtures::BuildPascalProgram({}).exe); }

// A plain DOS program of 2,048 bytes.
Bytes PlainProgram() {
  fixtures::DosExe exe;
  exe.image.assign(2048 - 32, 0x90);
  return Build(exe);
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class WriteSafety : public testing::Test {
 protected:
  fixtures::RunResult Run(std::vector<std::string> args, const std::string& keys) {
    args.insert(args.begin(), "/Q");
    return fixtures::RunProgram(VELTRON_BINARY, args, keys, dir_.path());
  }
  fixtures::RunResult Run(fixtures::RunPlan plan) {
    plan.arguments.insert(plan.arguments.begin(), "/Q");
    if (plan.cwd.empty()) plan.cwd = dir_.path();
    return fixtures::RunProgram(VELTRON_BINARY, plan);
  }
  std::string Path(const std::string& name) const { return dir_.path() + name; }
  Bytes Read(const std::string& name) const { return fixtures::ReadFile(Path(name)); }
  bool IsLink(const std::string& name) const { return fs::is_symlink(Path(name)); }

  // The copy the repair writes for the program, made in a folder of its own.
  Bytes Repaired(const Bytes& program) {
    fixtures::TempDir other;
    other.Write("A.EXE", program);
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "A.EXE"}, "yn", other.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return fixtures::ReadFile(other.path() + "A.EX$");
  }

  fixtures::TempDir dir_;
};

TEST_F(WriteSafety, PatchingTheCopyInTheMonitorAndReplacingKeepsEveryByte) {
  const Bytes original = Bp7Program();
  Bytes expected = Repaired(original);
  ASSERT_EQ(expected.size(), original.size());
  expected[0x10] = 0x90;
  dir_.Write("A.EXE", original);
  // Repair, monitor the copy, patch it again, overwrite the copy, replace.
  const auto r = Run({"A.EXE"}, "YMP10: 90\nYYY");
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(Read("A.EXE"), expected);
  EXPECT_EQ(Read("A.EX$"), expected);
  // The program as it was stays beside it.
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"A.EXE", "A.EX$", "A.EXE.orig"}));
  EXPECT_EQ(Read("A.EXE.orig"), original);
}

TEST_F(WriteSafety, ALinkNamedLikeTheCopyIsReplacedNeverFollowed) {
  const Bytes original = Bp7Program();
  const Bytes repaired = Repaired(original);
  struct Row {
    const char* name;
    void (*make)(const std::string& dir);
  };
  const Row rows[] = {
      {"symbolic link to the program", [](const std::string& d) { fs::create_symlink("A.EXE", d + "A.EX$"); }},
      {"hard link to the program", [](const std::string& d) { fs::create_hard_link(d + "A.EXE", d + "A.EX$"); }},
      {"dangling symbolic link", [](const std::string& d) { fs::create_symlink("../elsewhere/NEW.EXE", d + "A.EX$"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fixtures::TempDir root;
    const std::string dir = root.MakeDir("here");
    root.MakeDir("elsewhere");
    root.Write("here/A.EXE", original);
    row.make(dir);
    // Repair, which from a pipe overwrites the existing copy, keep the program.
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "A.EXE"}, "YN", dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find(dir + "A.EX$ for patched .exe already exist, Overwrite (y/n)?"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("ok, patched File was stored as: " + dir + "A.EX$"), std::string::npos);
    EXPECT_EQ(fixtures::ReadFile(dir + "A.EXE"), original);
    EXPECT_FALSE(fs::is_symlink(dir + "A.EX$"));
    EXPECT_EQ(fixtures::ReadFile(dir + "A.EX$"), repaired);
    EXPECT_TRUE(fs::is_empty(root.path() + "elsewhere"));
  }
}

TEST_F(WriteSafety, ACopyChangedBeforeTheReplacementIsRefused) {
  const Bytes original = Bp7Program();
  struct Row {
    const char* name;
    void (*change)(const std::string& copy);
  };
  const Row rows[] = {
      {"truncated", [](const std::string& c) { ASSERT_EQ(truncate(c.c_str(), 100), 0); }},
      {"one byte rewritten in place",
       [](const std::string& c) {
         const int fd = open(c.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "X", 1, 0x40), 1);
         close(fd);
       }},
      {"replaced by another file of the same size",
       [](const std::string& c) {
         const Bytes same = fixtures::ReadFile(c);
         fixtures::TempDir t;
         const std::string other = c + ".new";
         FILE* f = fopen(other.c_str(), "wb");
         fwrite(same.data(), 1, same.size(), f);
         fclose(f);
         ASSERT_EQ(rename(other.c_str(), c.c_str()), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(Path("A.EX$"));
    dir_.Write("A.EXE", original);
    fixtures::RunPlan plan;
    plan.arguments = {"A.EXE"};
    const std::string copy = Path("A.EX$");
    plan.steps = {{"", nullptr, "Y"}, {kReplace, [&] { row.change(copy); }, "Y"}};
    const auto r = Run(plan);
    EXPECT_EQ(r.exitCode, 23);
    EXPECT_TRUE(r.output.ends_with(std::string(kReplace) + "\nSorry, can't Write " + Path("A.EXE") + "\n"))
        << r.output;
    EXPECT_EQ(r.errors, "veltron: can't replace " + Path("A.EXE") + ": " + copy +
                            " has changed since it was written; " + Path("A.EXE") + " is unchanged\n");
    EXPECT_EQ(Read("A.EXE"), original);
  }
}

TEST_F(WriteSafety, OnlyTheAnalysedFileIsReplacedUnderItsOwnName) {
  const Bytes program = Bp7Program();
  const Bytes repaired = Repaired(program);
  const Bytes other = PlainProgram();
  struct Row {
    const char* analysed;
    const char* bystander;
  };
  for (const Row& row : {Row{"prog.EXE", "prog.exe"}, Row{"GAME.OVL", "GAME.EXE"}}) {
    SCOPED_TRACE(row.analysed);
    fixtures::TempDir d;
    d.Write(row.analysed, program);
    d.Write(row.bystander, other);
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", row.analysed}, "YY", d.path());
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(fixtures::ReadFile(d.path() + row.analysed), repaired);
    EXPECT_EQ(fixtures::ReadFile(d.path() + row.bystander), other);
  }
}

TEST_F(WriteSafety, ATargetThatIsALinkHasItsFileReplacedAndStaysALink) {
  const Bytes program = Bp7Program();
  const Bytes repaired = Repaired(program);
  dir_.MakeDir("real");
  dir_.Write("real/PROG.EXE", program);
  fs::create_symlink("real/PROG.EXE", Path("LINK.EXE"));
  const auto r = Run({"LINK.EXE"}, "YY");
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_TRUE(IsLink("LINK.EXE"));
  EXPECT_EQ(Read("real/PROG.EXE"), repaired);
  EXPECT_EQ(Read("LINK.EX$"), repaired);
  // The backup lies beside the file that was replaced.
  EXPECT_EQ(FilesIn(Path("real")), (std::set<std::string>{"PROG.EXE", "PROG.EXE.orig"}));
  EXPECT_EQ(Read("real/PROG.EXE.orig"), program);
}

TEST_F(WriteSafety, ClosedStandardDescriptorsAreNeverTheTarget) {
  dir_.Write("A.EXE", Bp7Program());
  fixtures::RunPlan noInput;
  noInput.arguments = {"A.EXE"};
  noInput.closedStandardInput = true;
  const auto r = Run(noInput);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.output.ends_with(" ok? (q/y/n) or o)ther divisor:\n")) << r.output;  // then the input has ended
  EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"A.EXE"});

  fixtures::RunPlan noOutput;
  noOutput.arguments = {"A.EXE"};
  noOutput.steps = {{"", nullptr, "YN"}};
  noOutput.closedStandardOutput = true;
  const auto quiet = Run(noOutput);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(Read("A.EX$"), Repaired(Bp7Program()));
}

TEST_F(WriteSafety, AWorkingFolderTooLongForTheSystemEndsTheRun) {
  // 24 folders of 200 letters: more than the 4,096 bytes a path may have.
  const std::string part(200, 'd');
  std::string relative;
  for (int i = 0; i < 24; ++i) relative += part + "/";
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
  }
  ASSERT_EQ(chdir("/"), 0);
  fixtures::RunPlan plan;
  plan.arguments = {"/S", "/X", "*.*"};
  plan.inChild = [&] {
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    for (int i = 0; i < 24; ++i) {
      if (chdir(part.c_str()) != 0) _exit(126);
    }
  };
  plan.cwd = "/";
  const auto r = Run(plan);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.errors.starts_with("veltron: path too long (")) << r.errors;
  EXPECT_EQ(r.output.find("Path:"), std::string::npos) << r.output;
  fs::remove_all(Path(part));
}

TEST_F(WriteSafety, PatchAfterAFailedLoadWritesNothing) {
  dir_.Write("A.EXE", PlainProgram());
  const Bytes earlier = {'o', 'l', 'd'};
  dir_.Write("A.EX$", earlier);  // a copy the user would agree to overwrite
  const auto r = Run({"/MON", "A.EXE"}, "LNOSUCH\nP10: 90\nYY");
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_NE(r.output.find("Error reading File"), std::string::npos);
  EXPECT_NE(r.output.find("Sorry, can't Write "), std::string::npos);
  EXPECT_EQ(r.errors, "veltron: no file is open to copy; nothing was written\n");
  EXPECT_EQ(Read("A.EX$"), earlier);
}

TEST_F(WriteSafety, AFileSizeLimitIsAFailedWriteNotADeath) {
  dir_.Write("A.EXE", Bp7Program());
  fixtures::RunPlan plan;
  plan.arguments = {"A.EXE"};
  plan.steps = {{"", nullptr, "Y"}};
  plan.inChild = [] {
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const auto r = Run(plan);
  EXPECT_EQ(r.exitCode, 39);
  EXPECT_NE(r.output.find(" ok? (q/y/n) or o)ther divisor:\nSorry, can't Write "), std::string::npos) << r.output;
  EXPECT_EQ(r.errors, "veltron: can't write " + Path("A.EX$") + ": File too large; nothing was written\n");
  EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"A.EXE"});
}

TEST_F(WriteSafety, LoadingAFifoDoesNotWait) {
  dir_.Write("A.EXE", PlainProgram());
  ASSERT_EQ(mkfifo(Path("PIPE.EXE").c_str(), 0644), 0);
  fixtures::RunPlan plan;
  plan.arguments = {"/MON", "A.EXE"};
  plan.steps = {{"", nullptr, "LPIPE.EXE\n"}};
  plan.timeoutSeconds = 10;
  const auto r = Run(plan);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("Load File:\nError reading File\n"), std::string::npos) << r.output;
}

TEST_F(WriteSafety, ProgramsOf2GiBAndMoreKeepTheirExactSize) {
  // A small DOS program followed by 2 GiB of (sparse) overlay.
  const int64_t size = (int64_t{1} << 31) + 16;
  dir_.Write("BIG.EXE", PlainProgram());
  ASSERT_EQ(truncate(Path("BIG.EXE").c_str(), size), 0);
  const auto report = Run({"/X", "BIG.EXE"}, "");
  // The size takes the blanks in front of it: the date keeps its column.
  EXPECT_NE(report.output.find("\nBIG.EXE   2.147.483.664 "), std::string::npos) << report.output;

  const auto r = Run({"/MON", "BIG.EXE"}, "P10: 90\nYN");
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  struct stat st{};
  ASSERT_EQ(stat(Path("BIG.EX$").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  const int fd = open(Path("BIG.EX$").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  uint8_t head[0x20] = {};
  uint8_t tail[16] = {1};
  EXPECT_EQ(pread(fd, head, sizeof head, 0), 0x20);
  EXPECT_EQ(pread(fd, tail, sizeof tail, size - 16), 16);
  close(fd);
  const Bytes plain = PlainProgram();
  EXPECT_EQ(head[0x10], 0x90);
  EXPECT_TRUE(std::equal(head, head + 0x10, plain.begin()));
  EXPECT_EQ(Bytes(tail, tail + 16), Bytes(16, 0));
}

TEST_F(WriteSafety, AFolderWithoutWritePermissionIsReportedAndKept) {
  dir_.Write("A.EXE", Bp7Program());
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  fixtures::RunPlan plan;
  plan.arguments = {"A.EXE"};
  plan.steps = {{"", nullptr, "Y"}};
  // Root may write anywhere: the run is made as nobody then.
  if (geteuid() == 0) {
    plan.inChild = [] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    };
  }
  const auto r = Run(plan);
  chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
  EXPECT_NE(r.output.find(" ok? (q/y/n) or o)ther divisor:\nSorry, can't Write \n"), std::string::npos) << r.output;
  EXPECT_EQ(r.errors, "veltron: can't write " + Path("A.EX$") + ": Permission denied; nothing was written\n");
  EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"A.EXE"});
}

TEST_F(WriteSafety, AFullDiskDuringTheReplacementKeepsTheProgram) {
  // A file system of two pages: the program and its copy fill it.
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=8k,mode=0755") != 0) {
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  const Bytes original = Bp7Program();
  ASSERT_LE(original.size(), 4096u);
  dir_.Write("A.EXE", original);
  const auto r = Run({"A.EXE"}, "YY");
  EXPECT_EQ(r.exitCode, 39) << r.output << r.errors;
  EXPECT_TRUE(r.output.ends_with(std::string(kReplace) + "\nSorry, can't Write " + Path("A.EXE") + "\n"))
      << r.output;
  EXPECT_EQ(r.errors, "veltron: can't replace " + Path("A.EXE") + ": No space left on device; " + Path("A.EXE") +
                          " is unchanged\n");
  EXPECT_EQ(Read("A.EXE"), original);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"A.EXE", "A.EX$"}));
  umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace
