// Faults injected into every step of writing the patched copy and of the
// replacement: each row checks the exact words, the exit code, that the
// program is byte for byte unchanged (or wholly replaced) and that no
// temporary file is left behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "copy_session.h"
#include "fixtures/exe_builder.h"
#include "monitor/copy_dialogue.h"
#include "repair/plan.h"
#include "console/console.h"
#include "console/diagnostic.h"
#include "support/files.h"

namespace veltron {
namespace {

using fixtures::Bytes;

// --- the injected faults ----------------------------------------------------

enum class Stage { Copy = 1, Replacement = 2 };

struct Fault {
  int openErr = 0;        // creating the file of that stage fails so
  int writeErr = 0;       // its first write fails so
  int renameErr = 0;      // giving it its name fails so
  int signalInWrite = 0;  // its first write raises this signal
  bool noUnnamedFiles = false;  // the file system cannot make unnamed files
};

Stage faultStage = Stage::Copy;
Fault fault;
int writeOpens = 0;
std::map<int, int> stageOfHandle;

bool IsUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int FaultyOpen(const char* path, int flags, mode_t mode) {
  const bool forWriting = (flags & (O_WRONLY | O_RDWR)) != 0;
  if (forWriting && fault.noUnnamedFiles && IsUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (forWriting) ++writeOpens;
  const int stage = writeOpens;
  if (forWriting && stage == static_cast<int>(faultStage) && fault.openErr != 0) {
    errno = fault.openErr;
    return -1;
  }
  const int fd = ::open(path, flags, mode);
  if (fd >= 0 && forWriting) stageOfHandle[fd] = stage;
  return fd;
}

ssize_t FaultyWrite(int fd, const void* buffer, size_t count) {
  const auto found = stageOfHandle.find(fd);
  if (found != stageOfHandle.end() && found->second == static_cast<int>(faultStage)) {
    if (fault.signalInWrite != 0) raise(fault.signalInWrite);
    if (fault.writeErr != 0) {
      errno = fault.writeErr;
      return -1;
    }
  }
  return ::write(fd, buffer, count);
}

int FaultyRename(const char* from, const char* to) {
  const std::string name = to;
  const bool copy = name.ends_with(".EX$");
  if (fault.renameErr != 0 && copy == (faultStage == Stage::Copy)) {
    errno = fault.renameErr;
    return -1;
  }
  return ::rename(from, to);
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class WriteFaults : public CopySession {
 protected:
  void SetUp() override {
    CopySession::SetUp();
    patched_ = original_;
    patched_[0x100] = 0x90;
    writeOpens = 0;
    stageOfHandle.clear();
    fileHooks.open = FaultyOpen;
    fileHooks.write = FaultyWrite;
    fileHooks.rename = FaultyRename;
  }
  void TearDown() override {
    CaptureDiagnostics(false);
    CopySession::TearDown();
  }
  std::string Write(const std::string& keys) { return CopySession::Write(plan_, keys); }

  const RepairPlan plan_ = PlanBytes(0x100, {0x90});
  Bytes patched_;
};

// A fault, the reason the message gives and the run's exit code.
struct FaultRow {
  const char* name;
  Fault fault;
  const char* reason;
  int code;
};

TEST_F(WriteFaults, AFailedCopyWritesNothingAndTheRunEndsWithItsCode) {
  const FaultRow rows[] = {
      {"folder not writable", {.openErr = EACCES}, "Permission denied", 5},
      {"folder not writable, no unnamed files", {.openErr = EACCES, .noUnnamedFiles = true}, "Permission denied", 5},
      {"disk full", {.writeErr = ENOSPC}, "No space left on device", 39},
      {"disk full, no unnamed files", {.writeErr = ENOSPC, .noUnnamedFiles = true}, "No space left on device", 39},
      {"file size limit", {.writeErr = EFBIG}, "File too large", 39},
      {"I/O error", {.writeErr = EIO}, "Input/output error", 31},
      {"name cannot be given", {.renameErr = EIO}, "Input/output error", 31},
      {"name cannot be given, no unnamed files", {.renameErr = EACCES, .noUnnamedFiles = true}, "Permission denied", 5},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    faultStage = Stage::Copy;
    fault = row.fault;
    writeOpens = 0;
    CaptureDiagnostics(true);
    EXPECT_EQ(Write("y"), "Sorry, can't Write ");
    EXPECT_EQ(TakeDiagnostics(), "veltron: can't write " + CopyPath() + ": " + row.reason + "; nothing was written\n");
    EXPECT_EQ(RememberedFailure(), row.code);
    EXPECT_EQ(outcome_.failure, row.code);
    EXPECT_FALSE(outcome_.written);
    EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"GAME.EXE"});
    EXPECT_EQ(fixtures::ReadFile(ProgramPath()), original_);
  }
}

TEST_F(WriteFaults, AFailedReplacementKeepsTheProgramAndTheCopyAndEndsTheRun) {
  const FaultRow rows[] = {
      {"folder not writable", {.openErr = EACCES}, "Permission denied", 5},
      {"disk full", {.writeErr = ENOSPC}, "No space left on device", 39},
      {"disk full, no unnamed files", {.writeErr = ENOSPC, .noUnnamedFiles = true}, "No space left on device", 39},
      {"name cannot be given", {.renameErr = EIO}, "Input/output error", 31},
      {"name cannot be given, no unnamed files", {.renameErr = EIO, .noUnnamedFiles = true}, "Input/output error", 31},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(CopyPath());
    faultStage = Stage::Replacement;
    fault = row.fault;
    writeOpens = 0;
    const std::string message = "veltron: can't replace " + ProgramPath() + ": " + row.reason + "; " + ProgramPath() +
                                " is unchanged\n";
    EXPECT_EXIT(Write("yy"), testing::ExitedWithCode(row.code), testing::HasSubstr(message));
    EXPECT_EQ(fixtures::ReadFile(ProgramPath()), original_);
    EXPECT_EQ(fixtures::ReadFile(CopyPath()), patched_);
    EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"GAME.EXE", "GAME.EX$"}));
  }
}

TEST_F(WriteFaults, ASignalDuringAWriteLeavesNoPartOfIt) {
  struct Row {
    const char* name;
    Stage stage;
    int signal;
    bool noUnnamedFiles;
  };
  const Row rows[] = {
      {"SIGTERM in the copy", Stage::Copy, SIGTERM, true},
      {"SIGINT in the copy", Stage::Copy, SIGINT, true},
      {"SIGHUP in the copy", Stage::Copy, SIGHUP, true},
      {"SIGKILL in the copy", Stage::Copy, SIGKILL, false},
      {"SIGTERM in the replacement", Stage::Replacement, SIGTERM, true},
      {"SIGKILL in the replacement", Stage::Replacement, SIGKILL, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(CopyPath());
    faultStage = row.stage;
    fault = Fault{.signalInWrite = row.signal, .noUnnamedFiles = row.noUnnamedFiles};
    writeOpens = 0;
    EXPECT_EXIT(Write("yy"), testing::KilledBySignal(row.signal), "");
    EXPECT_EQ(fixtures::ReadFile(ProgramPath()), original_);
    if (row.stage == Stage::Copy) {
      EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"GAME.EXE"});
    } else {
      EXPECT_EQ(fixtures::ReadFile(CopyPath()), patched_);
      EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"GAME.EXE", "GAME.EX$"}));
    }
  }
}

TEST_F(WriteFaults, WithoutUnnamedFilesTheReplacementStillReplacesWhole) {
  faultStage = Stage::Copy;
  fault = Fault{.noUnnamedFiles = true};
  Write("yy");
  EXPECT_TRUE(outcome_.replaced);
  EXPECT_EQ(outcome_.backupName, ProgramPath() + ".orig");
  EXPECT_EQ(fixtures::ReadFile(ProgramPath()), patched_);
  EXPECT_EQ(fixtures::ReadFile(CopyPath()), patched_);
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"GAME.EXE", "GAME.EX$", "GAME.EXE.orig"}));
  EXPECT_EQ(fixtures::ReadFile(ProgramPath() + ".orig"), original_);
}

TEST_F(WriteFaults, NothingOpenToCopyWritesNothing) {
  session_.Close();
  CaptureDiagnostics(true);
  EXPECT_EQ(Write("yy"), "Sorry, can't Write ");
  EXPECT_EQ(TakeDiagnostics(), "veltron: no file is open to copy; nothing was written\n");
  EXPECT_EQ(RememberedFailure(), 6);
  EXPECT_EQ(outcome_.failure, 6);
  EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"GAME.EXE"});
}

}  // namespace
}  // namespace veltron
