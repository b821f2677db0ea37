#include "target/archive.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>
#include <map>

#include "fixtures/archive_builder.h"
#include "fixtures/examples.h"
#include "fixtures/pascal_builder.h"

namespace veltron {
namespace {

using fixtures::ArchiveItem;
using fixtures::ArchiveKind;
using fixtures::Bytes;
using fixtures::BuildArchive;

// Everything a read hands out, in order: "member" or "fault" lines with the
// chain joined by "|", plus the members' bytes and times by full name.
struct Collector : ArchiveVisitor {
  std::vector<std::string> events;
  std::map<std::string, Bytes> bytes;
  std::map<std::string, int64_t> times;
  bool callerLocale = true;

  static std::string Where(const std::vector<std::string>& chain, const std::string& name) {
    std::string where;
    for (const std::string& link : chain) where += link + "|";
    return where + name;
  }
  void Member(const ArchiveMember& member) override {
    const std::string where = Where(member.chain, member.name);
    events.push_back("member " + where + (member.opensAsArchive ? " (archive)" : ""));
    bytes[where] = Bytes(member.bytes.begin(), member.bytes.end());
    if (member.mtime) times[where] = *member.mtime;
    callerLocale = callerLocale && uselocale(locale_t{}) == LC_GLOBAL_LOCALE;
  }
  void Fault(const ArchiveFault& fault) override {
    events.push_back("fault " + Where(fault.chain, fault.name) + ": " +
                     std::string(ArchiveProblemText(fault.problem)));
  }
};

Collector Read(const Bytes& archive, const ArchiveLimits& limits = kArchiveLimits) {
  Collector seen;
  EXPECT_TRUE(ReadArchive(archive, seen, limits));
  return seen;
}

std::string Text(ArchiveProblem problem) { return std::string(ArchiveProblemText(problem)); }

Bytes Plain() { return fixtures::Build(fixtures::PlainProgram()); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ArchiveRead, EveryWrittenFormatGivesBackNamesSizesTimesAndBytes) {
  const Bytes pascal = fixtures::PascalExe();
  const std::vector<ArchiveItem> items = {
      {"PLAIN.EXE", Plain(), fixtures::LocalTime(1996, 5, 3, 12, 0, 0)},
      {"GAMES/BP7.EXE", pascal, fixtures::LocalTime(1994, 11, 2, 9, 14, 22)},
  };
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kSevenZip, ArchiveKind::kTarGzip,
                           ArchiveKind::kIso9660, ArchiveKind::kLha}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Bytes archive = BuildArchive(kind, items);
    EXPECT_TRUE(IsArchive(archive));
    const Collector seen = Read(archive);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"member PLAIN.EXE", "member GAMES/BP7.EXE"}));
    EXPECT_EQ(seen.bytes.at("PLAIN.EXE"), items[0].bytes);
    EXPECT_EQ(seen.bytes.at("GAMES/BP7.EXE"), pascal);
    EXPECT_EQ(seen.times.at("PLAIN.EXE"), items[0].mtime);
    EXPECT_EQ(seen.times.at("GAMES/BP7.EXE"), items[1].mtime);
  }
}

TEST(ArchiveRead, ProgramsAndOtherFilesAreNoArchivesButSelfExtractorsAre) {
  for (const fixtures::Example& example : fixtures::AllExamples()) {
    EXPECT_FALSE(IsArchive(example.bytes)) << example.name;
    Collector seen;
    EXPECT_FALSE(ReadArchive(example.bytes, seen)) << example.name;
    EXPECT_TRUE(seen.events.empty());
  }
  EXPECT_FALSE(IsArchive(Bytes{}));
  EXPECT_FALSE(IsArchive(fixtures::Text("just some text\n")));
  EXPECT_FALSE(IsArchive(Bytes(100000, 0)));  // libarchive takes it for an empty TAR
  EXPECT_FALSE(IsArchive(BuildArchive(ArchiveKind::kGzip, {{"GAME.EXE", Plain()}})));

  // A loader program with a ZIP behind it: the ZIP reader finds its
  // directory from the end of the file.
  const Bytes zip = BuildArchive(ArchiveKind::kZip, {{"GAME.EXE", fixtures::PascalExe()}});
  const Bytes sfx = Concat(Plain(), zip);
  EXPECT_TRUE(IsArchive(sfx));
  EXPECT_EQ(Read(sfx).events, (std::vector<std::string>{"member GAME.EXE"}));
}

TEST(ArchiveRead, NestedArchivesOpenFromMemoryThreeDeep) {
  const Bytes iso = BuildArchive(ArchiveKind::kIso9660, {{"DEEP.EXE", Plain()}});
  const Bytes tgz = BuildArchive(ArchiveKind::kTarGzip, {{"DISC.ISO", iso}, {"C.EXE", Plain()}});
  const Bytes sevenZip = BuildArchive(ArchiveKind::kSevenZip, {{"B.EXE", Plain()}, {"SRC.TGZ", tgz}});
  const Bytes zip = BuildArchive(ArchiveKind::kZip,
                                 {{"INNER.7Z", sevenZip}, {"A.EXE", Plain()}, {"SFX.EXE", Concat(Plain(), BuildArchive(ArchiveKind::kZip, {{"D.EXE", Plain()}}))}});
  // A disc image of a few files is mostly zeros: far more than 100 times
  // its packed size. The ratio is not what this test is about.
  ArchiveLimits limits;
  limits.ratio = 100000;
  const Collector seen = Read(zip, limits);
  EXPECT_EQ(seen.events, (std::vector<std::string>{
                             "member INNER.7Z (archive)",
                             "member INNER.7Z|B.EXE",
                             "member INNER.7Z|SRC.TGZ (archive)",
                             "member INNER.7Z|SRC.TGZ|DISC.ISO",
                             "fault INNER.7Z|SRC.TGZ|DISC.ISO: " + Text(ArchiveProblem::kTooDeep),
                             "member INNER.7Z|SRC.TGZ|C.EXE",
                             "member A.EXE",
                             "member SFX.EXE (archive)",
                             "member SFX.EXE|D.EXE",
                         }));
  EXPECT_EQ(seen.bytes.at("INNER.7Z|SRC.TGZ|DISC.ISO"), iso);

  ArchiveLimits shallow = limits;
  shallow.depth = 1;
  EXPECT_EQ(Read(tgz, shallow).events,
            (std::vector<std::string>{"member DISC.ISO",
                                      "fault DISC.ISO: " + Text(ArchiveProblem::kTooDeep),
                                      "member C.EXE"}));
}

TEST(ArchiveRead, EncryptedMembersAreFaultsAndTheOthersAreRead) {
  const Bytes locked = BuildArchive(ArchiveKind::kZip, {{"SECRET.EXE", Plain()}, {"MORE.EXE", Plain()}},
                                    {.encrypted = true});
  const Bytes tgz = BuildArchive(ArchiveKind::kTarGzip, {{"A.EXE", Plain()}, {"LOCKED.ZIP", locked}, {"C.EXE", Plain()}});
  EXPECT_EQ(Read(tgz).events, (std::vector<std::string>{
                                  "member A.EXE", "member LOCKED.ZIP (archive)",
                                  "fault LOCKED.ZIP|SECRET.EXE: " + Text(ArchiveProblem::kEncrypted),
                                  "fault LOCKED.ZIP|MORE.EXE: " + Text(ArchiveProblem::kEncrypted),
                                  "member C.EXE"}));
}

// Where a member's name first stands in an archive (its local header).
size_t Find(const Bytes& archive, const std::string& text) {
  const auto at = std::search(archive.begin(), archive.end(), text.begin(), text.end());
  EXPECT_NE(at, archive.end()) << text;
  return static_cast<size_t>(at - archive.begin());
}

TEST(ArchiveRead, TruncatedArchives) {
  const std::vector<ArchiveItem> items = {{"A.EXE", Plain()}, {"B.EXE", fixtures::PascalExe()}, {"C.EXE", Plain()}};
  // A ZIP cut inside its second member: the first is read, the second is a
  // fault. Its directory is gone, so the local headers are read in order.
  Bytes zip = BuildArchive(ArchiveKind::kZip, items);
  zip.resize(Find(zip, "B.EXE") + 60);
  EXPECT_EQ(Read(zip).events,
            (std::vector<std::string>{"member A.EXE", "fault B.EXE: " + Text(ArchiveProblem::kTruncated)}));

  // Compressed TAR and 7z give up on the whole archive: gzip at opening, 7z
  // because its directory lies at the end.
  for (ArchiveKind kind : {ArchiveKind::kTarGzip, ArchiveKind::kSevenZip}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Bytes archive = BuildArchive(kind, items);
    archive.resize(archive.size() * 2 / 3);
    EXPECT_TRUE(IsArchive(archive));
    EXPECT_EQ(Read(archive).events, (std::vector<std::string>{"fault : " + Text(ArchiveProblem::kTruncated)}));
  }
}

TEST(ArchiveRead, DamagedMembersAndUnknownMethods) {
  const std::vector<ArchiveItem> items = {{"A.EXE", Plain()}, {"B.EXE", fixtures::PascalExe()}, {"C.EXE", Plain()}};
  const auto Damage = [](Bytes archive) {
    const size_t data = Find(archive, "B.EXE") + 40;
    for (size_t i = data; i < data + 100; ++i) archive[i] ^= 0x5A;
    return archive;
  };
  // Stored data with a wrong checksum: the member is a fault, the next one
  // is read. Damaged deflated data ends libarchive's reading of the ZIP.
  EXPECT_EQ(Read(Damage(BuildArchive(ArchiveKind::kZip, items, {.stored = true}))).events,
            (std::vector<std::string>{"member A.EXE", "fault B.EXE: " + Text(ArchiveProblem::kCorrupt),
                                      "member C.EXE"}));
  EXPECT_EQ(Read(Damage(BuildArchive(ArchiveKind::kZip, items))).events,
            (std::vector<std::string>{"member A.EXE", "fault B.EXE: " + Text(ArchiveProblem::kCorrupt)}));

  // A method libarchive does not unpack (6, implode, of PKZIP 1), set in the
  // local header and the directory entry of the first member.
  Bytes imploded = BuildArchive(ArchiveKind::kZip, items, {.stored = true});
  imploded[8] = 6;
  imploded[Find(imploded, "PK\x01\x02") + 10] = 6;
  EXPECT_EQ(Read(imploded).events,
            (std::vector<std::string>{"fault A.EXE: " + Text(ArchiveProblem::kUnsupported), "member B.EXE",
                                      "member C.EXE"}));
}

TEST(ArchiveRead, EveryCutAndEveryDamagedByteEndsInOrder) {
  // Under the sanitizers this shows that no damage reads outside a buffer.
  const std::vector<ArchiveItem> items = {{"A.EXE", Plain()}, {"B.EXE", fixtures::PascalExe()}};
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kSevenZip, ArchiveKind::kTarGzip}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Bytes archive = BuildArchive(kind, items);
    for (size_t cut = 0; cut < archive.size(); ++cut) {
      Collector seen;
      ReadArchive(std::span(archive).first(cut), seen);
      EXPECT_LE(seen.events.size(), 3u);
    }
    for (size_t at = 0; at < archive.size(); ++at) {
      Bytes damaged = archive;
      damaged[at] ^= 0xFF;
      Collector seen;
      ReadArchive(damaged, seen);
      EXPECT_LE(seen.events.size(), 3u) << testing::PrintToString(seen.events);
    }
  }
}

TEST(ArchiveRead, LimitsOnMembersAndOnTheWholeExpansion) {
  const auto Sized = [](const std::string& name, size_t size) {
    return ArchiveItem{name, Bytes(size, 0x41)};
  };
  ArchiveLimits limits;
  limits.memberSize = 1000;
  limits.totalSize = 2000;
  limits.ratio = 1000;
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kTarGzip}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Bytes big = BuildArchive(kind, {Sized("A", 1000), Sized("BIG", 1001), Sized("C", 500)});
    ArchiveLimits roomy = limits;
    roomy.totalSize = 5000;
    EXPECT_EQ(Read(big, roomy).events,
              (std::vector<std::string>{"member A", "fault BIG: " + Text(ArchiveProblem::kMemberTooLarge),
                                        "member C"}));
    // The refused member counts towards the total: C and D go beyond it.
    const Bytes many = BuildArchive(kind, {Sized("A", 900), Sized("B", 900), Sized("C", 201), Sized("D", 1)});
    EXPECT_EQ(Read(many, limits).events,
              (std::vector<std::string>{"member A", "member B",
                                        "fault C: " + Text(ArchiveProblem::kTotalTooLarge)}));
  }

  // Expansion bombs with the real limits: 1 MiB of zeros packs into about a
  // kilobyte, far beyond 100 times; 65 MiB declares more than a member may.
  const Bytes bomb = BuildArchive(ArchiveKind::kZip, {{"A.EXE", Plain()}, {"ZEROS", {}, 946728000, kMebibyte}, {"C.EXE", Plain()}});
  EXPECT_EQ(Read(bomb).events, (std::vector<std::string>{
                                   "member A.EXE", "fault ZEROS: " + Text(ArchiveProblem::kRatioTooLarge)}));
  const Bytes tarBomb = BuildArchive(ArchiveKind::kTarGzip, {{"HUGE", {}, 946728000, 65 * kMebibyte}});
  ArchiveLimits noRatio;
  noRatio.ratio = 100000;
  EXPECT_EQ(Read(tarBomb, noRatio).events,
            (std::vector<std::string>{"fault HUGE: " + Text(ArchiveProblem::kMemberTooLarge)}));
  EXPECT_EQ(Read(tarBomb).events,
            (std::vector<std::string>{"fault HUGE: " + Text(ArchiveProblem::kRatioTooLarge)}));
}

TEST(ArchiveRead, MembersThatLieAboutOrHideTheirSize) {
  ArchiveLimits limits;
  limits.memberSize = 1000;
  limits.ratio = 1000000;
  const std::vector<ArchiveItem> items = {{"BIG", Bytes(5000, 0x41)}, {"NEXT", Plain()}};
  // The uncompressed size in the local header and the directory entry says
  // 500; the deflated data unpacks to 5000. libarchive stops at 500 and
  // finds the checksum wrong.
  Bytes liar = BuildArchive(ArchiveKind::kZip, items);
  fixtures::PutDword(liar, 22, 500);
  fixtures::PutDword(liar, Find(liar, "PK\x01\x02") + 24, 500);
  EXPECT_EQ(Read(liar, limits).events,
            (std::vector<std::string>{"fault BIG: " + Text(ArchiveProblem::kCorrupt), "member NEXT"}));

  // Without its directory a ZIP is read from its local headers; written
  // without knowing the size, they give none (it follows the data). Reading
  // stops one byte past the limit, and the archive with it, since skipping
  // the rest would mean unpacking it all.
  Bytes hidden = BuildArchive(ArchiveKind::kZip, {{"BIG", Bytes(5000, 0x41), 946728000, 0, true}, items[1]});
  hidden.resize(Find(hidden, "PK\x01\x02"));
  EXPECT_EQ(Read(hidden, limits).events,
            (std::vector<std::string>{"fault BIG: " + Text(ArchiveProblem::kMemberTooLarge)}));
  limits.memberSize = 5000;
  EXPECT_EQ(Read(hidden, limits).events,
            (std::vector<std::string>{"member BIG", "fault NEXT: " + Text(ArchiveProblem::kTruncated)}));
}

TEST(ArchiveRead, ABombInsideAnArchiveCountsAgainstTheOuterOneToo) {
  // The inner ZIP is small and its own ratio would allow the zeros; the
  // outer archive's total does not.
  ArchiveLimits limits;
  limits.totalSize = 100000;
  const Bytes inner = BuildArchive(ArchiveKind::kZip, {{"ZEROS", {}, 946728000, 80000}});
  const Bytes outer = BuildArchive(ArchiveKind::kTarGzip, {{"IN.ZIP", inner}, {"IN2.ZIP", inner}, {"LAST", Plain()}});
  limits.ratio = 1000000;
  EXPECT_EQ(Read(outer, limits).events,
            (std::vector<std::string>{"member IN.ZIP (archive)", "member IN.ZIP|ZEROS",
                                      "member IN2.ZIP (archive)",
                                      "fault IN2.ZIP|ZEROS: " + Text(ArchiveProblem::kTotalTooLarge)}));
}

TEST(ArchiveRead, NamesAreTheStoredBytesAndTheCallerKeepsItsLocale) {
  const std::string dos = "\x82T\x90.EXE";  // CP437 letters, as a DOS archiver stored them
  const std::string control = "A\x1b[2J.EXE";
  const std::string climbing = "../../EVIL.EXE";
  const std::string german = "GR\xc3\x9c\xc3\x9f" "E.EXE";  // UTF-8
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kTarGzip, ArchiveKind::kLha}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Collector raw = Read(BuildArchive(kind, {{dos, Plain()}, {control, Plain()}, {climbing, Plain()}}));
    EXPECT_EQ(raw.events, (std::vector<std::string>{"member " + dos, "member " + control, "member " + climbing}));
    EXPECT_TRUE(raw.callerLocale);
  }
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kSevenZip}) {
    const Collector utf8 = Read(BuildArchive(kind, {{german, Plain()}}, {.utf8Names = true}));
    EXPECT_EQ(utf8.events, (std::vector<std::string>{"member " + german}));
    EXPECT_TRUE(utf8.callerLocale);
  }
  EXPECT_EQ(uselocale(locale_t{}), LC_GLOBAL_LOCALE);
}

TEST(ArchiveRead, FilesAreReadThroughTheFileLayerWhateverTheirName) {
  const fixtures::TempDir dir;
  const Bytes zip = BuildArchive(ArchiveKind::kZip, {{"A.EXE", Plain()}, {"B.EXE", fixtures::PascalExe()}});
  const std::string sfx = dir.Write("GAME.EXE", Concat(Plain(), zip));
  const std::string plain = dir.Write("PLAIN.EXE", Plain());
  const Bytes cutZip(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(Find(zip, "B.EXE") + 60));
  const std::string truncated = dir.Write("CUT.ZIP", cutZip);
  EXPECT_TRUE(IsArchiveFile(sfx));
  EXPECT_FALSE(IsArchiveFile(plain));
  EXPECT_FALSE(IsArchiveFile(dir.path() + "MISSING.ZIP"));
  EXPECT_FALSE(IsArchiveFile(dir.path()));

  Collector fromFile;
  EXPECT_TRUE(ReadArchiveFile(sfx, fromFile));
  EXPECT_EQ(fromFile.events, Read(Concat(Plain(), zip)).events);
  EXPECT_EQ(fromFile.bytes.at("B.EXE"), fixtures::PascalExe());
  Collector none;
  EXPECT_FALSE(ReadArchiveFile(plain, none));
  EXPECT_FALSE(ReadArchiveFile(dir.path() + "MISSING.ZIP", none));
  EXPECT_TRUE(none.events.empty());
  Collector cut;
  EXPECT_TRUE(ReadArchiveFile(truncated, cut));
  EXPECT_EQ(cut.events,
            (std::vector<std::string>{"member A.EXE", "fault B.EXE: " + Text(ArchiveProblem::kTruncated)}));
}

TEST(ArchiveRead, CorpusSelfExtractorsOpenAndNoOtherProgramDoes) {
  namespace fs = std::filesystem;
  const std::string corpus = VELTRON_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const std::map<std::string, std::string> sfx = {
      {"dos/sfx/lha213_sfx.exe", "member GPL-2 18092"},
      {"ne/other/lh2_222_sfx.exe", "member gpl-2.gz 6829"},
  };
  for (const auto& file : fs::recursive_directory_iterator(corpus)) {
    if (!file.is_regular_file()) continue;
    const std::string relative = fs::relative(file.path(), corpus).string();
    const auto expected = sfx.find(relative);
    EXPECT_EQ(IsArchiveFile(file.path().string()), expected != sfx.end()) << relative;
    if (expected == sfx.end()) continue;
    Collector seen;
    EXPECT_TRUE(ReadArchiveFile(file.path().string(), seen));
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0] + " " + std::to_string(seen.bytes.begin()->second.size()), expected->second);
  }
}

TEST(ArchiveText, ProblemTextsNameTheLimitsInForce) {
  const auto Has = [](ArchiveProblem problem, const std::string& piece) {
    return Text(problem).find(piece) != std::string::npos;
  };
  EXPECT_TRUE(Has(ArchiveProblem::kMemberTooLarge, std::to_string(kArchiveLimits.memberSize / kMebibyte) + " MiB"));
  EXPECT_TRUE(Has(ArchiveProblem::kTotalTooLarge, std::to_string(kArchiveLimits.totalSize / (1024 * kMebibyte)) + " GiB"));
  EXPECT_TRUE(Has(ArchiveProblem::kRatioTooLarge, std::to_string(kArchiveLimits.ratio) + " times"));
  EXPECT_TRUE(Has(ArchiveProblem::kTooDeep, "deeper than " + std::to_string(kArchiveLimits.depth)));
  EXPECT_EQ(Text(ArchiveProblem::kUnreadable), "oops, access error");
}

TEST(ArchiveText, MemberNamesOnATerminalShowTheirControlCharacters) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"GAME.EXE", "GAME.EXE"},
      {"A\x1b[2J\a.EXE", "A?[2J?.EXE"},
      {"TAB\tDEL\x7f", "TAB?DEL?"},
      {"\x9b" "31m", "?31m"},                          // C1 as a single byte
      {"\xc2\x9b" "31m\xc2\x85", "?31m?"},              // C1 written in UTF-8
      {"GR\xc3\x9c\xc3\x9f" "E \xc4\x84 \xe2\x80\x9c", "GR\xc3\x9c\xc3\x9f" "E \xc4\x84 \xe2\x80\x9c"},
      {"\xe2\x9b" "X", "\xe2?X"},                       // a broken character frees its bytes
      {"\xc0\x9b\xa0\xff", "\xc0?\xa0\xff"},            // overlong form, other high bytes stay
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownMemberName(c.name, true), c.shown) << c.name;
    EXPECT_EQ(ShownMemberName(c.name, false), c.name);
  }
}

}  // namespace
}  // namespace veltron
