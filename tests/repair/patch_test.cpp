#include "repair/patch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/exe_builder.h"
#include "support/console.h"
#include "support/files.h"
#include "target/open.h"
#include "target/target.h"

namespace veltron {
namespace {

using fixtures::Bytes;

// A 5,000-byte DOS program whose bytes count upwards.
Bytes Program() {
  fixtures::DosExe exe;
  exe.image.resize(5000 - 32);
  for (size_t i = 0; i < exe.image.size(); ++i) exe.image[i] = static_cast<uint8_t>(i);
  return Build(exe);
}

class PatchedCopy : public testing::Test {
 protected:
  void SetUp() override {
    original_ = Program();
    target.fullName = dir_.Write("GAME.EXE", original_);
    // The program the copy replaces, as the report sets it (a test before
    // this one may have left another name).
    target.programName = target.fullName;
    ASSERT_EQ(OpenTarget(), 0);
  }
  void TearDown() override {
    ResetFileHooks();
    ReleaseTargetTables();
    CloseTarget();
  }
  // Writes the copy with the keys given to the dialogue; answers the output.
  std::string Write(const std::string& keys) {
    StartMemoryConsole(true, keys);
    WritePatchedCopy(0x100);
    return TakeMemoryOutput();
  }
  Bytes Copy() { return fixtures::ReadFile(dir_.path() + "GAME.EX$"); }
  fixtures::TempDir dir_;
  Bytes original_;
};

TEST_F(PatchedCopy, EveryPatchIsAppliedWhateverItsOrder) {
  AddPatch(kPatchCommand, "START");
  AddPatch(0x200, Bytes{0xAA, 0xBB});
  AddPatch(0x30, Bytes{0x01});
  AddPatch(0x202, Bytes{0xCC});  // adjacent to the first
  AddPatch(4999, Bytes{0xEE, 0xEE, 0xEE});  // one byte before the end: the rest is dropped
  AddPatch(kPatchCommand, "END");
  const std::string out = Write("n");
  EXPECT_EQ(out, "\nok, patched File was stored as: " + dir_.path() +
                     "GAME.EX$\nNow overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)\n");
  Bytes expected = original_;
  expected[0x200] = 0xAA;
  expected[0x201] = 0xBB;
  expected[0x202] = 0xCC;
  expected[0x30] = 0x01;
  expected[4999] = 0xEE;
  EXPECT_EQ(Copy(), expected);
  EXPECT_EQ(fixtures::ReadFile(target.fullName), original_);  // N keeps both side by side
}

TEST_F(PatchedCopy, StartEmptiesTheList) {
  AddPatch(kPatchCommand, "START");
  AddPatch(0x100, Bytes{1, 2});
  AddPatch(kPatchCommand, "START");
  AddPatch(0x100, Bytes{7, 8});
  AddPatch(kPatchCommand, "END");
  ASSERT_EQ(PatchList.records.size(), 2u);
  Write("n");
  Bytes expected = original_;
  expected[0x100] = 7;
  expected[0x101] = 8;
  EXPECT_EQ(Copy(), expected);  // differs only at 100h and 101h
}

// A disk that fills up after the first kilobyte.
size_t writtenSoFar = 0;
ssize_t FullDisk(int fd, const void* buffer, size_t count) {
  if (writtenSoFar + count > 1024) {
    errno = ENOSPC;
    return -1;
  }
  writtenSoFar += count;
  return ::write(fd, buffer, count);
}

TEST_F(PatchedCopy, AFailedWriteIsNoSuccessAndLeavesNoPartialCopy) {
  AddPatch(kPatchCommand, "START");
  AddPatch(0x100, Bytes{1});
  AddPatch(kPatchCommand, "END");
  writtenSoFar = 0;
  fileHooks.write = FullDisk;
  EXPECT_EQ(Write("y"), "Sorry, can't Write ");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "GAME.EX$"));
  EXPECT_EQ(fixtures::ReadFile(target.fullName), original_);
}

// The replacement cannot be given the program's name.
int FailingRename(const char* from, const char* to) {
  if (!std::string(to).ends_with("GAME.EXE")) return ::rename(from, to);
  errno = EIO;
  return -1;
}

TEST_F(PatchedCopy, AFailedReplacementLeavesTheTargetWhole) {
  AddPatch(kPatchCommand, "START");
  AddPatch(0x100, Bytes{1});
  AddPatch(kPatchCommand, "END");
  const std::string name = target.fullName;
  const std::string dir = dir_.path();
  EXPECT_EXIT(
      {
        fileHooks.rename = FailingRename;
        Write("y" "y");
      },
      testing::ExitedWithCode(31), "");
  // The copy is there, the target unchanged, no temporary file left behind.
  EXPECT_EQ(fixtures::ReadFile(name), original_);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    EXPECT_TRUE(e.path().filename() == "GAME.EXE" || e.path().filename() == "GAME.EX$") << e.path();
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(PatchedCopy, ReplacementKeepsThePermissionBits) {
  ASSERT_EQ(chmod(target.fullName.c_str(), 0750), 0);
  ReleaseTargetTables();
  CloseTarget();
  ASSERT_EQ(OpenTarget(), 0);
  AddPatch(kPatchCommand, "START");
  AddPatch(0x100, Bytes{1});
  AddPatch(kPatchCommand, "END");
  Write("yy");
  struct stat st{};
  ASSERT_EQ(stat(target.fullName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(fixtures::ReadFile(target.fullName), Copy());
  EXPECT_TRUE(IsTargetOpen());  // reopened: the report goes on with the replaced file
}

}  // namespace
}  // namespace veltron
