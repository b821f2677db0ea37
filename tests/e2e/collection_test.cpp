// Repairing many programs at once, safely: piped answers that stay with
// their file, a replacement that takes only the program the copy was made
// from, the backup every replacement keeps and its restore, and --repair,
// which asks nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "fixtures/archive_builder.h"
#include "fixtures/exe_builder.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/run_binary.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

constexpr char kReplace[] = "Now overwrite old .exe with .ex$ ? (q/y/n or m)onitor .ex$)";

Bytes Bp7(const std::function<void(fixtures::PascalOptions&)>& set = {}) {
  fixtures::PascalOptions o;
  if (set) set(o);
  return fixtures::PascalExe(o);
}

class Collection : public testing::Test {
 protected:
  fixtures::RunResult Run(std::vector<std::string> args, const std::string& keys = "") {
    args.insert(args.begin(), "/Q");
    return fixtures::RunProgram(VELTRON_BINARY, args, keys, dir_.path());
  }
  std::string Put(const std::string& name, const Bytes& bytes) { return dir_.Write(name, bytes); }
  Bytes Read(const std::string& name) { return fixtures::ReadFile(dir_.path() + name); }
  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir_.path()).string());
    }
    return names;
  }
  void ReadOnly(const std::string& name) { fs::permissions(dir_.path() + name, fs::perms::owner_read); }
  fixtures::TempDir dir_;
};

// Each Y to a repair takes the answer to the replacement question too,
// asked or not, so that every file's answers stay its own; after N nothing
// more is taken.
TEST_F(Collection, PipedAnswersStayWithTheirFile) {
  const Bytes program = Bp7();
  Put("A.EXE", program);
  Put("B.EXE", program);
  ReadOnly("A.EXE");  // its replacement question never comes
  const auto r = Run({"*.EXE"}, "YYYN");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(" EXE is readonly, hidden or Sysfile\n"), std::string::npos) << r.output;
  EXPECT_EQ(Read("A.EXE"), program);
  EXPECT_EQ(Read("B.EXE"), program) << "B's N was taken by A";
  EXPECT_EQ(Files(), (std::set<std::string>{"A.EXE", "A.EX$", "B.EXE", "B.EX$"}));

  // A repair that cannot be made (no relocation entry for the exit
  // routine) takes its replacement answer as well; N to a repair takes one key.
  fs::remove_all(dir_.path());
  fs::create_directories(dir_.path());
  Put("A.EXE", Bp7([](fixtures::PascalOptions& o) { o.exitRelocation = false; }));
  Put("B.EXE", program);
  Put("C.EXE", program);
  const auto k = Run({"*.EXE"}, "YYNYY");
  EXPECT_NE(k.output.find("sorry can't find the needed relocation entry in CRT-Unit => Break\n"), std::string::npos)
      << k.output;
  EXPECT_EQ(Read("B.EXE"), program);
  EXPECT_FALSE(fs::exists(dir_.path() + "B.EX$"));
  EXPECT_NE(Read("C.EXE"), program);  // C's own Y Y: repaired and replaced
  EXPECT_TRUE(fs::exists(dir_.path() + "C.EXE.orig"));

  // A stale copy: from a pipe the overwrite question takes no key, so
  // The user's guide's own printf 'YY' | veltron GAME still replaces the program.
  fs::remove_all(dir_.path());
  fs::create_directories(dir_.path());
  Put("GAME.EXE", program);
  Put("GAME.EX$", {1, 2, 3});
  const auto stale = Run({"GAME"}, "YY");
  EXPECT_EQ(stale.exitCode, 0);
  EXPECT_NE(stale.output.find("Overwrite (y/n)?\nok, patched File was stored as: "), std::string::npos) << stale.output;
  EXPECT_NE(Read("GAME.EXE"), program);
  EXPECT_EQ(Read("GAME.EXE.orig"), program);
}

// The program is replaced only while it is the file the copy was made from,
// with the same contents: another file put under its name, or the file
// changed in place, is refused and stays as it is.
TEST_F(Collection, AProgramThatChangedWhileAskedIsNotReplaced) {
  const Bytes program = Bp7();
  Bytes other = program;
  other[40] ^= 0xFF;  // the same size, other contents
  struct Row {
    const char* what;
    void (*change)(const std::string& path, const Bytes& other);
  };
  const Row rows[] = {
      {"another file moved in", [](const std::string& path, const Bytes& bytes) {
         const std::string fresh = path + ".new";
         std::ofstream(fresh, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
         fs::rename(fresh, path);
       }},
      {"rewritten in place", [](const std::string& path, const Bytes& bytes) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    const std::string path = Put("GAME.EXE", program);
    fixtures::RunPlan plan;
    plan.arguments = {"/Q", "GAME"};
    plan.cwd = dir_.path();
    plan.steps = {{"", nullptr, "Y"}, {kReplace, [&] { row.change(path, other); }, "Y"}};
    const auto r = fixtures::RunProgram(VELTRON_BINARY, plan);
    EXPECT_EQ(r.exitCode, 23) << r.output << r.errors;
    EXPECT_NE(r.output.find("Sorry, can't Write " + path + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.errors, "veltron: can't replace " + path + ": " + fs::canonical(path).string() +
                            " has changed since it was read; " + path + " is unchanged\n");
    EXPECT_EQ(Read("GAME.EXE"), other);
    EXPECT_FALSE(fs::exists(path + ".orig"));
  }
}

// /BRUTE in a run that asks nothing only says what it found.
TEST_F(Collection, BruteInARunThatAsksNothingWritesNothing) {
  Put("GAME.EXE", Bp7());
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--no-dialog"}, std::vector<std::string>{"/X"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"/BRUTE", "GAME"});
    const auto r = Run(args, "yy");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find(" 1 occurances of possibly faulty delay init in file detected\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(kReplace), std::string::npos) << r.output;
    EXPECT_EQ(Files(), std::set<std::string>{"GAME.EXE"});
  }
}

// --repair gives each program the advised repair without a question, skips
// with a line what it does not repair, and ends with one summary line.
TEST_F(Collection, RepairWithoutQuestions) {
  const Bytes delay = Bp7();
  const Bytes noDelay = Bp7([](fixtures::PascalOptions& o) { o.delayCalled = false; });
  const Bytes earlier = Bp7([](fixtures::PascalOptions& o) { o.repairedExitRoutine = true; });
  const Bytes done = Bp7([](fixtures::PascalOptions& o) { o.repairedWholeCount = true; });
  Put("DELAY.EXE", delay);
  Put("NODELAY.EXE", noDelay);
  Put("EARLIER.EXE", earlier);
  Put("DONE.EXE", done);
  Put("LOCKED.EXE", delay);
  ReadOnly("LOCKED.EXE");
  Put("GAMES.ZIP", fixtures::BuildArchive(fixtures::ArchiveKind::kZip, {{"INNER.EXE", delay}}));
  const auto r = Run({"--repair", "--archives", "*.*"});
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, "veltron: --repair: 3 repaired, 0 replaced, 3 skipped, 0 failed\n");
  EXPECT_EQ(r.output.find("now patch program"), std::string::npos) << r.output;
  for (const char* name : {"DELAY", "NODELAY", "EARLIER"}) {
    EXPECT_NE(r.output.find(std::string("ok, patched File was stored as: ") + dir_.path() + name + ".EX$\n"),
              std::string::npos)
        << name << r.output;
  }
  EXPECT_NE(r.output.find("CRT-Patch 32-bit Delay\n No overflow at any processor speed\n not repaired: already repaired\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(" not repaired: read-only, hidden or system file\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" not repaired: a member of an archive (extract it first)\n"), std::string::npos) << r.output;
  EXPECT_EQ(Read("DELAY.EXE"), delay);  // copies only
  EXPECT_EQ(Files(), (std::set<std::string>{"DELAY.EXE", "DELAY.EX$", "NODELAY.EXE", "NODELAY.EX$", "EARLIER.EXE",
                                            "EARLIER.EX$", "DONE.EXE", "LOCKED.EXE", "GAMES.ZIP"}));
  // Each copy reads as repaired: the Delay repair for both that call Delay,
  // the divisor for the one that does not.
  const auto again = Run({"/X", "*.EX$"});
  auto lineOf = [&](const std::string& name) {
    const size_t at = again.output.find("\n" + name + " ");
    return at == std::string::npos ? std::string() : again.output.substr(at + 1, again.output.find('\n', at + 1) - at - 1);
  };
  EXPECT_TRUE(lineOf("DELAY.EX$").ends_with(" MZ BP 7.0 CRT-Patch 32-bit Delay")) << again.output;
  EXPECT_TRUE(lineOf("EARLIER.EX$").ends_with(" MZ BP 7.0 CRT-Patch 32-bit Delay")) << again.output;
  EXPECT_NE(again.output.find("Divisor at 0054: 65535\n This program is already patched\n"), std::string::npos)
      << again.output;

  // --repair=replace replaces them too, each beside its backup; the JSON
  // records say what was done.
  const auto replaced = fixtures::RunProgram(VELTRON_BINARY, {"--json", "--repair=replace", "*.EXE"}, "", dir_.path());
  EXPECT_EQ(replaced.errors, "veltron: --repair=replace: 3 repaired, 3 replaced, 2 skipped, 0 failed\n");
  std::map<std::string, nlohmann::json> byName;
  for (size_t at = 0, end; (end = replaced.output.find('\n', at)) != std::string::npos; at = end + 1) {
    const nlohmann::json o = nlohmann::json::parse(replaced.output.substr(at, end - at));
    byName[o["name"]] = o;
  }
  EXPECT_EQ(byName["DELAY.EXE"]["repaired"], dir_.path() + "DELAY.EX$");
  EXPECT_EQ(byName["DELAY.EXE"]["replaced"], true);
  EXPECT_EQ(byName["DELAY.EXE"]["backup"], dir_.path() + "DELAY.EXE.orig");
  EXPECT_TRUE(byName["DELAY.EXE"]["skipped"].is_null());
  EXPECT_EQ(byName["DONE.EXE"]["skipped"], "already repaired");
  EXPECT_EQ(byName["LOCKED.EXE"]["skipped"], "read-only, hidden or system file");
  EXPECT_TRUE(byName["LOCKED.EXE"]["repaired"].is_null());
  EXPECT_EQ(Read("DELAY.EXE"), Read("DELAY.EX$"));
  EXPECT_EQ(Read("DELAY.EXE.orig"), delay);
  EXPECT_EQ(Read("NODELAY.EXE.orig"), noDelay);
  EXPECT_EQ(Read("EARLIER.EXE.orig"), earlier);
  EXPECT_EQ(Read("LOCKED.EXE"), delay);

  // --restore-backup puts the newest backup back, one line each.
  const auto restore = Run({"--restore-backup", "*.EXE"});
  EXPECT_EQ(restore.exitCode, 0) << restore.errors;
  EXPECT_NE(restore.output.find(dir_.path() + "DELAY.EXE restored from " + dir_.path() + "DELAY.EXE.orig\n"),
            std::string::npos)
      << restore.output;
  EXPECT_EQ(restore.errors, "veltron: --restore-backup: 3 restored, 0 failed\n");
  EXPECT_EQ(Read("DELAY.EXE"), delay);
  EXPECT_EQ(Read("NODELAY.EXE"), noDelay);
  EXPECT_EQ(Read("EARLIER.EXE"), earlier);
  EXPECT_FALSE(fs::exists(dir_.path() + "DELAY.EXE.orig"));
  const auto none = Run({"--restore-backup", "*.EXE"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.errors, "veltron: --restore-backup: 0 restored, 0 failed\n");
}

// Every replacement keeps one more backup, the newest with the highest
// number; --no-backup keeps none; a repair that cannot be made counts as
// failed and the run's exit code says so.
TEST_F(Collection, BackupsAccumulateAndFailuresAreCounted) {
  const Bytes delay = Bp7();
  Put("GAME.EXE", delay);
  EXPECT_EQ(Run({"GAME"}, "YY").exitCode, 0);
  Put("GAME.EXE", delay);  // as if an old copy came back
  EXPECT_EQ(Run({"GAME"}, "YY").exitCode, 0);
  EXPECT_EQ(Read("GAME.EXE.orig"), delay);
  EXPECT_EQ(Read("GAME.EXE.orig.1"), delay);
  Put("GAME.EXE.orig.1", {9});  // the newest backup is the one put back
  Run({"--restore-backup", "GAME"});
  EXPECT_EQ(Read("GAME.EXE"), Bytes{9});
  EXPECT_TRUE(fs::exists(dir_.path() + "GAME.EXE.orig"));
  EXPECT_FALSE(fs::exists(dir_.path() + "GAME.EXE.orig.1"));

  fs::remove_all(dir_.path());
  fs::create_directories(dir_.path());
  Put("GAME.EXE", delay);
  const auto plain = Run({"--repair=replace", "--no-backup", "GAME"});
  EXPECT_EQ(plain.output.find("old .exe was stored"), std::string::npos) << plain.output;
  EXPECT_EQ(Files(), (std::set<std::string>{"GAME.EXE", "GAME.EX$"}));

  Put("BROKEN.EXE", Bp7([](fixtures::PascalOptions& o) { o.exitRelocation = false; }));
  const auto failed = Run({"--repair", "BROKEN"});
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_NE(failed.output.find("sorry can't find the needed relocation entry in CRT-Unit => Break\n"), std::string::npos);
  EXPECT_EQ(failed.errors, "veltron: --repair: 0 repaired, 0 replaced, 0 skipped, 1 failed\n");
}

}  // namespace
