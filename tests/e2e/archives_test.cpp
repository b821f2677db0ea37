// Programs inside archives on the report (--archives), through the real
// binary, with archives written by libarchive around the fixture programs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "fixtures/archive_builder.h"
#include "fixtures/examples.h"
#include "fixtures/pascal_builder.h"
#include "fixtures/pty_session.h"
#include "fixtures/run_binary.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ArchiveItem;
using fixtures::ArchiveKind;
using fixtures::Bytes;
using fixtures::BuildArchive;

constexpr char kDelayFindings[] =
    " BP 7.0\n"
    " Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n"
    " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n\n";

Bytes Plain() { return fixtures::Build(fixtures::PlainProgram()); }

// An item dated like the examples on disk (12:00 local time).
ArchiveItem Item(const std::string& name, Bytes bytes, uint64_t zeros = 0) {
  return ArchiveItem{name, std::move(bytes), fixtures::ExampleTime(), zeros};
}

// Bytes that no compressor shrinks (a linear congruential sequence).
Bytes Noise(size_t size) {
  Bytes bytes(size);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// The name, then blanks up to a column (at least one); a name too wide for
// that stands on a line of its own and the blanks begin the next line.
std::string NameColumn(const std::string& name, size_t end) {
  if (name.size() + 1 > end) return name + "\n" + std::string(end, ' ');
  return name + std::string(end - name.size(), ' ');
}
// The start of a report line: the name and the size, which ends in column 23.
std::string Row(const std::string& name, const std::string& size) { return NameColumn(name, 23 - size.size()) + size; }
// A member of the plain example program.
std::string PlainRow(const std::string& name) { return Row(name, "232") + " 01.01.00 12:00:00 MZ no TP/BP\n"; }
// An error line: the name, then the text from column 19.
std::string ErrorRow(const std::string& name, const std::string& text) { return NameColumn(name, 18) + text + "\n"; }

Bytes ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Archives : public testing::Test {
 protected:
  fixtures::RunResult Run(std::vector<std::string> args, const std::string& keys = "") {
    return fixtures::RunProgram(VELTRON_BINARY, args, keys, dir_.path());
  }
  void Put(const std::string& name, const Bytes& bytes) { dir_.Write(name, bytes, fixtures::ExampleTime()); }
  std::string Path() const { return "\nPath: " + dir_.path() + "\n"; }
  fixtures::TempDir dir_;
};

TEST_F(Archives, MembersOfEveryFormatFollowTheirArchiveUnderItsPath) {
  Put("PLAIN.EXE", Plain());
  // Named so that nothing tells them from other files but their content.
  Put("A.ZIP", BuildArchive(ArchiveKind::kZip, {Item("GAMES/BP7DELAY.EXE", fixtures::PascalExe()),
                                                Item("README.TXT", Plain()), Item("PLAIN.EXE", Plain())}));
  Put("B.DAT", BuildArchive(ArchiveKind::kSevenZip, {Item("PLAIN.EXE", Plain())}));
  Put("C.TGZ", BuildArchive(ArchiveKind::kTarGzip, {Item("BIN/PLAIN.EXE", Plain())}));
  Put("D", BuildArchive(ArchiveKind::kIso9660, {Item("PLAIN.EXE", Plain())}));
  const auto r = Run({"/Q", "/X", "--archives", "*.EXE"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, Path() +
                          Row("A.ZIP/GAMES/BP7DELAY.EXE", "1.968") + " 01.01.00 12:00:00 MZ" + kDelayFindings +
                          PlainRow("A.ZIP/PLAIN.EXE") +
                          PlainRow("B.DAT/PLAIN.EXE") +
                          PlainRow("C.TGZ/BIN/PLAIN.EXE") +
                          PlainRow("D/PLAIN.EXE") +
                          PlainRow("PLAIN.EXE"));
  EXPECT_EQ(r.errors, "");
  // Without the option the archives are files like any other.
  const auto without = Run({"/Q", "/X", "*.EXE"});
  EXPECT_EQ(without.output, Path() + PlainRow("PLAIN.EXE"));
  // The mask chooses members by the last part of their name alone.
  const auto games = Run({"/Q", "/X", "--archives", "BP7*.EXE"});
  EXPECT_EQ(games.output, Path() + Row("A.ZIP/GAMES/BP7DELAY.EXE", "1.968") + " 01.01.00 12:00:00 MZ" + kDelayFindings);
}

// An archive the argument names (or its mask chooses) is read as one found
// in its folder: its executables, and a line of its own only when its own
// name is an executable's.
TEST_F(Archives, AnArchiveNamedAsArgumentGivesItsPrograms) {
  const Bytes games = BuildArchive(ArchiveKind::kZip, {Item("BP7DELAY.EXE", fixtures::PascalExe()),
                                                       Item("README.TXT", Plain()), Item("BIN/PLAIN.EXE", Plain())});
  Put("GAMES.ZIP", games);
  Put("GAMES", games);
  Put("DOCS.ZIP", BuildArchive(ArchiveKind::kZip, {Item("README.TXT", Plain())}));
  Bytes sfx = Plain();
  const Bytes behind = BuildArchive(ArchiveKind::kZip, {Item("D.EXE", Plain())});
  sfx.insert(sfx.end(), behind.begin(), behind.end());
  Put("SETUP.EXE", sfx);
  const auto Members = [](const std::string& archive) {
    return Row(archive + "/BP7DELAY.EXE", "1.968") + " 01.01.00 12:00:00 MZ" + kDelayFindings +
           PlainRow(archive + "/BIN/PLAIN.EXE");
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {{"GAMES.ZIP"}, Path() + Members("GAMES.ZIP"), "", 0},
      {{"*.zip"}, Path() + Members("GAMES.ZIP"), "", 0},
      {{"GAMES"}, Path() + Members("GAMES"), "", 0},
      {{"SETUP.EXE"},
       Path() + Row("SETUP.EXE", std::to_string(sfx.size())) + " 01.01.00 12:00:00 MZ no TP/BP\n" +
           PlainRow("SETUP.EXE/D.EXE"),
       "", 0},
      {{"DOCS.ZIP"}, "sorry, file not found, syntax: VELTRON exename [/s] [/p] \n",
       "veltron: 'DOCS.ZIP': no file matches DOCS.ZIP/*.exe\n", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"/Q", "/X", "--archives"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Run(args);
    EXPECT_EQ(r.output, c.out) << c.args[0];
    EXPECT_EQ(r.errors, c.err) << c.args[0];
    EXPECT_EQ(r.exitCode, c.code) << c.args[0];
  }
  // Without the option the archive is a file like any other.
  EXPECT_EQ(Run({"/Q", "/X", "GAMES.ZIP"}).output,
            Path() + ErrorRow("GAMES.ZIP", "oh dear, File is either corrupt or a renamed .COM"));
}

// Every example program gives the same report from a ZIP as from disk, the
// DOS header view and the checksum line included, once the name column is
// taken off.
TEST_F(Archives, MembersReportExactlyWhatTheSameProgramsOnDiskDo) {
  std::vector<ArchiveItem> items;
  std::vector<fixtures::Example> examples = fixtures::AllExamples();
  // In the order of the walk on disk.
  std::sort(examples.begin(), examples.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::set<std::string> names;
  for (const fixtures::Example& example : examples) {
    names.insert(example.name);
    Put("disk/" + example.name, example.bytes);
    items.push_back(Item(example.name, example.bytes));
  }
  Put("zip/EX.ZIP", BuildArchive(ArchiveKind::kZip, items));
  // Takes the name column (and the blanks that align the size) off the
  // lines that begin with a program's name; a name on a line of its own
  // goes with the blanks that begin the next line.
  const auto StripNames = [&names](const std::string& output, const std::string& prefix) {
    std::string stripped;
    size_t start = 0;
    bool afterName = false;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::string line = output.substr(start, end - start);
      start = end + 1;
      if (line.rfind("Path: ", 0) == 0) continue;
      const std::string first = line.substr(0, line.find(' '));
      if (afterName) {
        line.erase(0, line.find_first_not_of(' '));
        afterName = false;
      } else if (first.rfind(prefix, 0) == 0 && names.count(first.substr(prefix.size())) != 0) {
        afterName = first.size() == line.size();
        if (afterName) continue;
        line = line.substr(first.size());
        line.erase(0, line.find_first_not_of(' '));
      }
      stripped += line + "\n";
    }
    return stripped;
  };
  const std::vector<std::string> options = {"/Q", "/X", "/H", "/V:S", "--archives"};
  std::vector<std::string> disk = options, zip = options;
  disk.push_back(dir_.path() + "disk/*.EXE");
  zip.push_back(dir_.path() + "zip/*.EXE");
  const auto fromDisk = Run(disk);
  const auto fromZip = Run(zip);
  EXPECT_EQ(fromZip.exitCode, fromDisk.exitCode);
  ASSERT_NE(fromZip.output.find("\nEX.ZIP/ZEPCRT.EXE"), std::string::npos) << fromZip.output;
  EXPECT_EQ(StripNames(fromZip.output, "EX.ZIP/"), StripNames(fromDisk.output, ""));
}

TEST_F(Archives, NestedArchivesOpenThreeDeepAndADeeperOneIsAnErrorLine) {
  // (A disc image this far down would meet the ratio limit first: it is
  // mostly empty and packs far better than 100 to 1.)
  const Bytes deepest = BuildArchive(ArchiveKind::kZip, {Item("DEEP.EXE", Plain())});
  const Bytes tgz = BuildArchive(ArchiveKind::kTarGzip, {Item("DEEP.ZIP", deepest), Item("C.EXE", Plain())});
  const Bytes sevenZip = BuildArchive(ArchiveKind::kSevenZip, {Item("B.EXE", Plain()), Item("SRC.TGZ", tgz)});
  // A self-extracting ZIP: a program with an archive behind it is both.
  Bytes sfx = Plain();
  const Bytes behind = BuildArchive(ArchiveKind::kZip, {Item("D.EXE", Plain())});
  sfx.insert(sfx.end(), behind.begin(), behind.end());
  Put("OUTER.ZIP", BuildArchive(ArchiveKind::kZip, {Item("INNER.7Z", sevenZip), Item("SFX.EXE", sfx)}));
  const auto r = Run({"/Q", "/X", "--archives", "*.EXE"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, Path() +
                          PlainRow("OUTER.ZIP/INNER.7Z/B.EXE") +
                          ErrorRow("OUTER.ZIP/INNER.7Z/SRC.TGZ/DEEP.ZIP", "sorry, archive nested deeper than 3") +
                          PlainRow("OUTER.ZIP/INNER.7Z/SRC.TGZ/C.EXE") +
                          Row("OUTER.ZIP/SFX.EXE", std::to_string(sfx.size())) + " 01.01.00 12:00:00 MZ no TP/BP\n" +
                          PlainRow("OUTER.ZIP/SFX.EXE/D.EXE"));
}

TEST_F(Archives, EncryptedTruncatedAndOversizedMembersAreErrorLinesAndTheWalkGoesOn) {
  Put("A_LOCKED.ZIP", BuildArchive(ArchiveKind::kZip, {Item("SECRET.EXE", Plain()), Item("NOTES.TXT", Plain())},
                                   {.encrypted = true}));
  Bytes cut = BuildArchive(ArchiveKind::kZip, {Item("A.EXE", Plain()), Item("B.EXE", fixtures::PascalExe())});
  cut.resize(cut.size() / 2 + 100);  // inside B.EXE's data; the directory is gone
  Put("B_CUT.ZIP", cut);
  Bytes cutTgz = BuildArchive(ArchiveKind::kTarGzip, {Item("A.EXE", Plain()), Item("B.EXE", fixtures::PascalExe())});
  cutTgz.resize(cutTgz.size() * 2 / 3);
  Put("C_CUT.TGZ", cutTgz);
  // 1 MiB of zeros packs into about a kilobyte: far beyond 100 times the
  // archive, which ends there (C.EXE is not read).
  Put("D_BOMB.ZIP", BuildArchive(ArchiveKind::kZip, {Item("A.EXE", Plain()), Item("ZEROS.DAT", {}, uint64_t{1} << 20),
                                                     Item("C.EXE", Plain())}));
  // A member of 65 MiB, mostly zeros, behind 800 KB that do not pack: the
  // archive is large enough for the ratio, the member is over 64 MiB. It
  // is refused by its declared size, unread; the next member is read.
  Put("E_BIG.ZIP", BuildArchive(ArchiveKind::kZip, {Item("FILL.DAT", Noise(800 * 1024)),
                                                    Item("BIG.EXE", Plain(), uint64_t{65} << 20),
                                                    Item("LAST.EXE", Plain())}));
  Put("Z.EXE", Plain());
  const auto r = Run({"/Q", "/X", "--archives", "*.EXE"});
  EXPECT_EQ(r.exitCode, 0);
  // Faults of members the mask leaves out are not shown unless they end
  // their archive (NOTES.TXT is left out; ZEROS.DAT ends D_BOMB.ZIP).
  EXPECT_EQ(r.output, Path() +
                          ErrorRow("A_LOCKED.ZIP/SECRET.EXE", "sorry, encrypted, I have no password") +
                          PlainRow("B_CUT.ZIP/A.EXE") +
                          ErrorRow("B_CUT.ZIP/B.EXE", "oops, archive is truncated") +
                          ErrorRow("C_CUT.TGZ", "oops, archive is truncated") +
                          PlainRow("D_BOMB.ZIP/A.EXE") +
                          ErrorRow("D_BOMB.ZIP/ZEROS.DAT", "oh dear, archive unpacks to more than 100 times its size") +
                          ErrorRow("E_BIG.ZIP/BIG.EXE", "sorry, member too big, more than 64 MiB") +
                          PlainRow("E_BIG.ZIP/LAST.EXE") +
                          PlainRow("Z.EXE"));
  // A fault of a member the mask chooses counts as a file found; faults
  // that cut an archive short are shown whatever the mask.
  const auto secret = Run({"/Q", "/X", "--archives", "SECRET.EXE"});
  EXPECT_EQ(secret.exitCode, 0);
  EXPECT_EQ(secret.output, Path() + ErrorRow("A_LOCKED.ZIP/SECRET.EXE", "sorry, encrypted, I have no password") +
                               ErrorRow("B_CUT.ZIP/B.EXE", "oops, archive is truncated") +
                               ErrorRow("C_CUT.TGZ", "oops, archive is truncated") +
                               ErrorRow("D_BOMB.ZIP/ZEROS.DAT", "oh dear, archive unpacks to more than 100 times its size"));
  const auto text = Run({"/Q", "/X", "--archives", "*.TXT"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.output.find(ErrorRow("A_LOCKED.ZIP/NOTES.TXT", "sorry, encrypted, I have no password")),
            Path().size());
  // In the JSON output each fault is an object of its own: the fault's
  // text, no code, and the archive it concerns.
  const auto json = Run({"--json", "--archives", "*.EXE"});
  EXPECT_EQ(json.exitCode, 0);
  std::vector<std::array<std::string, 3>> faults;  // name, text, the member named by "archive"
  std::istringstream lines(json.output);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json o = nlohmann::json::parse(line);
    if (o["error"].is_null()) continue;
    EXPECT_TRUE(o["error"]["code"].is_null()) << line;
    const nlohmann::json& member = o["archive"]["member"];
    faults.push_back({o["name"], o["error"]["text"], member.is_null() ? "(none)" : member.get<std::string>()});
  }
  EXPECT_EQ(faults, (std::vector<std::array<std::string, 3>>{
                        {"A_LOCKED.ZIP/SECRET.EXE", "sorry, encrypted, I have no password", "SECRET.EXE"},
                        {"B_CUT.ZIP/B.EXE", "oops, archive is truncated", "B.EXE"},
                        {"C_CUT.TGZ", "oops, archive is truncated", "(none)"},
                        {"D_BOMB.ZIP/ZEROS.DAT", "oh dear, archive unpacks to more than 100 times its size", "ZEROS.DAT"},
                        {"E_BIG.ZIP/BIG.EXE", "sorry, member too big, more than 64 MiB", "BIG.EXE"},
                    }));
}

// Members are only reported: no question, no /BRUTE patch, no monitor, and
// nothing is written beside the archive; the program on disk still is
// offered its repair in the same run.
TEST_F(Archives, MembersAreNeverRepairedPatchedOrShownInTheMonitor) {
  // A program with OEM fields and no extended header opens the monitor
  // from disk while keys can come; from an archive it does not.
  fixtures::ExtendedExe oem;
  oem.headerOffset = 0;
  oem.oemId = 1;
  const Bytes zip = BuildArchive(ArchiveKind::kZip, {Item("BP7DELAY.EXE", fixtures::PascalExe()),
                                                     Item("OEM.EXE", fixtures::Build(oem))});
  Put("GAMES.ZIP", zip);
  const std::string members = Row("GAMES.ZIP/BP7DELAY.EXE", "1.968") + " 01.01.00 12:00:00 MZ" + kDelayFindings +
                              Row("GAMES.ZIP/OEM.EXE", "68") + " 01.01.00 12:00:00 MZ unknown OEM\n";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"/Q", "--archives", "*.EXE"}, {"/Q", "/MON", "--archives", "*.EXE"},
        {"/Q", "/BRUTE", "--archives", "*.EXE"}}) {
    SCOPED_TRACE(options[1]);
    const auto r = Run(options, "yyyy");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, Path() + members);
  }
  EXPECT_EQ(ReadBack(dir_.path() + "GAMES.ZIP"), zip);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  Put("BP7DELAY.EXE", fixtures::PascalExe());
  const auto disk = Run({"/Q", "--archives", "BP7*.EXE"}, "n");
  EXPECT_NE(disk.output.find("BP7DELAY.EXE      1.968 01.01.00 12:00:00 MZ BP 7.0\n"), std::string::npos);
  EXPECT_NE(disk.output.find("ok? (q/y/n)"), std::string::npos) << disk.output;
  EXPECT_EQ(disk.output.rfind("ok? (q/y/n)"), disk.output.find("ok? (q/y/n)")) << disk.output;
}

// An M at a page prompt among an archive's lines opens no monitor, neither
// for the members after it nor for the programs on disk after the archive.
TEST_F(Archives, AnMAtThePagePromptAmongMembersIsIgnored) {
  std::vector<ArchiveItem> items;
  for (int i = 10; i < 40; ++i) items.push_back(Item("P" + std::to_string(i) + ".EXE", Plain()));
  Put("A.ZIP", BuildArchive(ArchiveKind::kZip, items));
  Put("B.EXE", Plain());
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/X", "/P", "--archives", "*.EXE"}, dir_.path());
  ASSERT_TRUE(session.WaitFor(">>>>> Go on with key <<<<<")) << session.output();
  session.Send("M");
  ASSERT_TRUE(session.WaitFor(Row("B.EXE", "232"))) << session.output();
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_NE(session.output().find(Row("A.ZIP/P39.EXE", "232")), std::string::npos);
  EXPECT_EQ(session.output().find("File-Monitor"), std::string::npos) << session.output();
}

TEST_F(Archives, MemberNamesKeepTheirBytesRedirectedAndShowControlsOnATerminal) {
  Put("NAMES.ZIP", BuildArchive(ArchiveKind::kZip, {Item("A\x1b[2JB.EXE", Plain())}));
  const auto r = Run({"/Q", "/X", "--archives", "*.EXE"});
  EXPECT_EQ(r.output, Path() + PlainRow("NAMES.ZIP/A\x1b[2JB.EXE"));
  fixtures::PtySession session(VELTRON_BINARY, {"/Q", "/X", "--archives", "*.EXE"}, dir_.path());
  EXPECT_EQ(session.Wait(), 0);
  std::string shown = session.output();
  std::erase(shown, '\r');
  EXPECT_NE(shown.find(Row("NAMES.ZIP/A?[2JB.EXE", "232")), std::string::npos) << shown;
  EXPECT_EQ(session.output().find("\x1b[2J"), std::string::npos);
}

// The self-extracting LHA programs of the corpus: their own line stays as it
// is without the option, and their members follow it.
TEST_F(Archives, CorpusSelfExtractorsKeepTheirLineAndTheirMembersFollow) {
  const std::string corpus = VELTRON_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  fs::copy_file(corpus + "/dos/sfx/lha213_sfx.exe", dir_.path() + "lha213_sfx.exe");
  fs::copy_file(corpus + "/ne/other/lh2_222_sfx.exe", dir_.path() + "lh2_222_sfx.exe");
  const auto today = Run({"/Q", "/X", "*.EXE"});
  const auto r = Run({"/Q", "/X", "--archives", "*.EXE", "*.", "*.GZ"});
  ASSERT_EQ(r.output.rfind(today.output, 0), 0u) << r.output;
  EXPECT_EQ(r.output.substr(today.output.size()),
            ErrorRow("lha213_sfx.exe/GPL-2", "oh dear, File is either corrupt or a renamed .COM") +
            ErrorRow("lh2_222_sfx.exe/gpl-2.gz", "oh dear, File is either corrupt or a renamed .COM"));
  EXPECT_NE(today.output.find(Row("lha213_sfx.exe", "8.670") + " "), std::string::npos) << today.output;
  EXPECT_NE(today.output.find(" MZ LHarc V2.1\n"), std::string::npos);
}

}  // namespace
