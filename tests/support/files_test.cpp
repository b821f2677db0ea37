#include "support/files.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/exe_builder.h"

namespace veltron {
namespace {

TEST(Files, MasksMatchAsDosDoesWithLongNames) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.exe", "GAME.EXE", true},      {"*.exe", "game.exe", true},   {"*.exe", "old.game.exe", true},
      {"*.exe", "GAME.COM", false},     {"*.exe", "GAME", false},      {"*.*", "README", true},
      {"*.*", "a.b.c", true},           {"G?ME.EXE", "GAME.EXE", true}, {"G?ME.EXE", "GME.EXE", false},
      {"A*B.EXE", "AXXB.EXE", true},    {"A*B.EXE", "AB.EXE", true},   {".EXE", "GAME.EXE", false},
      {".EXE", ".exe", true},           {"GAME", "GAME", true},        {"GAME", "GAME.EXE", false},
      {"*", "noext", true},             {"*", "x.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchMask(c.mask, c.name), c.match) << c.mask << " ~ " << c.name;
}

TEST(Files, ExpandAndSplitPaths) {
  const auto expanded = [](std::string_view path) {
    std::string full, problem;
    EXPECT_TRUE(ExpandPath(path, full, problem)) << problem;
    return full;
  };
  EXPECT_EQ(expanded("/a/./b//c/../d.exe"), "/a/b/d.exe");
  EXPECT_EQ(expanded("/games/"), "/games/");
  EXPECT_EQ(expanded("/.."), "/");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(expanded("x.exe"), std::string(cwd) + "/x.exe");
  std::string full, problem;
  EXPECT_FALSE(ExpandPath("/" + std::string(PATH_MAX, 'a'), full, problem));
  EXPECT_NE(problem.find("path too long"), std::string::npos);

  std::string dir, name, ext;
  SplitPath("/a/b.c/old.game.exe", dir, name, ext);
  EXPECT_EQ(dir, "/a/b.c/");
  EXPECT_EQ(name, "old.game");
  EXPECT_EQ(ext, ".exe");
  SplitPath("/a/README", dir, name, ext);
  EXPECT_EQ(name, "README");
  EXPECT_EQ(ext, "");
  SplitPath("/tools/.EXE", dir, name, ext);
  EXPECT_EQ(dir, "/tools/");
  EXPECT_EQ(name, "");
  EXPECT_EQ(ext, ".EXE");
}

TEST(Files, EntriesAreSortedRegularFilesAndNamesHaveDosAttributes) {
  fixtures::TempDir dir;
  const time_t when = fixtures::LocalTime(1999, 12, 31, 23, 59, 59);
  dir.Write("b.exe", {1, 2, 3}, when);
  dir.Write("A.EXE", {1}, when);
  const std::string locked = dir.Write("c.exe", {1}, when);
  dir.Write(".hidden.exe", {1}, when);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  ASSERT_EQ(mkfifo((dir.path() + "pipe.exe").c_str(), 0644), 0);
  dir.MakeDir("sub.exe");
  ASSERT_EQ(symlink(dir.MakeDir("real").c_str(), (dir.path() + "link").c_str()), 0);

  const auto files = FindEntries(dir.path(), "*.exe");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].name, ".hidden.exe");
  EXPECT_EQ(files[1].name, "A.EXE");
  EXPECT_EQ(files[2].name, "b.exe");
  EXPECT_EQ(files[3].name, "c.exe");
  // The attributes are looked up when they count.
  const auto attributes = [&](const std::string& name) {
    uint8_t a = 0;
    EXPECT_EQ(GetFileAttributes(dir.path() + name, a), 0);
    return a;
  };
  EXPECT_EQ(attributes(".hidden.exe") & kAttrHidden, kAttrHidden);
  EXPECT_EQ(attributes("b.exe") & (kAttrReadOnly | kAttrHidden), 0);
  EXPECT_EQ(attributes("c.exe") & kAttrReadOnly, kAttrReadOnly);  // also for root
  // A regular file's size and dates are read when it is opened, or asked for.
  DirEntry b = files[2];
  EXPECT_FALSE(b.stamped);
  ASSERT_TRUE(StampEntryOf(dir.path() + b.name, b));
  EXPECT_TRUE(b.stamped);
  EXPECT_EQ(b.size, 3u);
  const DosDateTime t = UnpackDosDateTime(b.dosDate, b.dosTime);
  EXPECT_EQ(t.year, 1999);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);  // rounded down to an even second

  const auto dirs = ListFolder(dir.path(), "*.exe", true).folders;
  ASSERT_EQ(dirs.size(), 2u);  // the link to a directory is not followed
  EXPECT_EQ(dirs[0].name, "real");
  EXPECT_EQ(dirs[1].name, "sub.exe");
}

TEST(Files, ErrorsBecomeDosCodesAndNamesResolveTheirCase) {
  int handle = -1;
  EXPECT_EQ(OpenFileRead("/nonexistent-folder-xyz/a.exe", handle), 2);
  EXPECT_EQ(OpenFileRead("/etc/passwd/x", handle), 3);
  fixtures::TempDir dir;
  const std::string folder = dir.MakeDir("d");
  EXPECT_EQ(OpenFileRead(folder, handle), 5);
  dir.Write("d/GAME.exe", {1});
  EXPECT_EQ(ResolveNameCase(folder, "GAME.EXE"), "GAME.exe");
  EXPECT_EQ(ResolveNameCase(folder, "OTHER.EXE"), "OTHER.EXE");
}

}  // namespace
}  // namespace veltron
