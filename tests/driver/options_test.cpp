#include "driver/options.h"

#include <gtest/gtest.h>

#include "fixtures/exe_builder.h"

namespace veltron {
namespace {

RunOptions Parse(const std::vector<std::string>& args, ParseResult expected = ParseResult::Ok) {
  RunOptions options;
  EXPECT_EQ(ReadCommandLine(args, options), expected);
  DeriveVerboseFlags(options);
  return options;
}

TEST(Options, KeywordsMatchOnlyWhole) {
  RunOptions o = Parse({"/PE"});
  EXPECT_TRUE(o.selectPe);
  EXPECT_FALSE(o.paging);  // /PE is no letter option
  o = Parse({"/SP"});
  EXPECT_TRUE(o.subdirectories);
  EXPECT_TRUE(o.paging);
  o = Parse({"-mon", "/ne", "/mz", "/le", "/not", "/dpmi", "/deb"});
  EXPECT_TRUE(o.monitorEach && o.selectNe && o.selectMz && o.selectLe && o.invertSelection && o.dpmiOnly &&
              o.debugMatches);
  o = Parse({"/RESTORE"});  // holds an S but sets nothing
  EXPECT_FALSE(o.subdirectories);
  o = Parse({"/QXH", "-"});
  EXPECT_TRUE(o.quiet);
  EXPECT_FALSE(o.offerPatch);
  EXPECT_TRUE(o.showDosHeader);
  o = Parse({"/"});
  EXPECT_TRUE(o.fileArguments.empty());
}

TEST(Options, BruteValues) {
  struct Case {
    const char* arg;
    bool ok;
    uint16_t divisor;
  };
  const Case cases[] = {
      {"/brute=300", true, 300}, {"/BRUTE", true, 255},   {"/BRUTEX", true, 255}, {"/BRUTE=$FF", true, 255},
      {"/BRUTE= 70", true, 70},  {"/BRUTE=+99", true, 99}, {"/BRUTE=55", true, 55}, {"/BRUTE=65535", true, 65535},
      // A divisor below 55 overflows at once, on any processor.
      {"/BRUTE=54", false, 0},   {"/BRUTE=+9", false, 0},  {"/BRUTE=0", false, 0},  {"/BRUTE=$36", false, 0},
      {"/BRUTE=65536", false, 0}, {"/BRUTE=", false, 0},  {"/BRUTE=-1", false, 0}, {"/BRUTE=12a", false, 0},
      {"/BRUTE=1234567", false, 0},  // only six characters are read: 123456 is too large
  };
  for (const Case& c : cases) {
    const RunOptions o = Parse({c.arg}, c.ok ? ParseResult::Ok : ParseResult::BadDivisor);
    if (c.ok) {
      EXPECT_TRUE(o.bruteForce) << c.arg;
      EXPECT_EQ(o.newDivisor, c.divisor) << c.arg;
    }
  }
}

TEST(Options, VerboseLetters) {
  RunOptions o = Parse({"/VS"});
  EXPECT_EQ(o.verboseList, "");
  EXPECT_FALSE(o.checksumLine);
  o = Parse({"/V:S"});
  EXPECT_EQ(o.verboseList, "S");
  EXPECT_TRUE(o.checksumLine);
  o = Parse({"/V=N2"});
  EXPECT_TRUE(o.neRelocDetails);
  EXPECT_TRUE(o.neCallListing);
  o = Parse({"/v:n"});
  EXPECT_TRUE(o.neRelocDetails);
  EXPECT_FALSE(o.neCallListing);
  o = Parse({"/V:SN2ABCDEFGHIJ"});
  EXPECT_EQ(o.verboseList, "SN2ABCDEFG");
}

TEST(Options, HostPathsAndFileArguments) {
  fixtures::TempDir dir;
  RunOptions o = Parse({"game", "/home/ann/games/", "/S"});
  EXPECT_EQ(o.fileArguments, (std::vector<std::string>{"game", "/home/ann/games/"}));  // every one, in order
  EXPECT_TRUE(o.subdirectories);
  const std::string folder = dir.MakeDir("X");  // an existing "/..." path is a file argument
  o = Parse({folder.substr(0, folder.size() - 1)});
  EXPECT_EQ(o.fileArguments, std::vector<std::string>{folder.substr(0, folder.size() - 1)});
  o = Parse({"--", "-S", "/Q", "--help"});
  EXPECT_EQ(o.fileArguments, (std::vector<std::string>{"-S", "/Q", "--help"}));
  EXPECT_FALSE(o.subdirectories);
  EXPECT_FALSE(o.quiet);
  o = Parse({"Games/Old.exe"});
  EXPECT_EQ(o.fileArguments, std::vector<std::string>{"Games/Old.exe"});  // keeps its case
}

// Long options are never letter groups; the first argument that ends the
// reading decides, and letters that set nothing are named as typed.
TEST(Options, LongOptionsAndUnusedLetters) {
  struct Case {
    std::vector<std::string> args;
    ParseResult result;
    std::string unknown;
    std::vector<std::string> warnings;
  };
  const std::string letters = "; the option letters are Q, S, P, X and H";
  const Case cases[] = {
      {{"--help", "MORSE"}, ParseResult::Help, "", {}},
      {{"/?"}, ParseResult::Help, "", {}},
      {{"-?"}, ParseResult::Help, "", {}},
      {{"--version"}, ParseResult::Version, "", {}},
      {{"--no-dialog", "/S"}, ParseResult::Ok, "", {}},
      {{"--x", "--help"}, ParseResult::UnknownOption, "--x", {}},
      {{"--HELP"}, ParseResult::UnknownOption, "--HELP", {}},
      {{"--json", "/S"}, ParseResult::Ok, "", {}},
      {{"--jsonl"}, ParseResult::UnknownOption, "--jsonl", {}},
      {{"--help=1"}, ParseResult::UnknownOption, "--help=1", {}},
      {{"/BRUTE=x", "--help"}, ParseResult::BadDivisor, "", {}},
      {{"-help", "/Z", "/S?", "-", "/SP"}, ParseResult::Ok, "",
       {"-help: 'el' sets nothing" + letters, "/Z: 'Z' sets nothing" + letters, "/S?: '?' sets nothing" + letters}},
  };
  for (const Case& c : cases) {
    RunOptions options;
    CommandLineNotes notes;
    EXPECT_EQ(ReadCommandLine(c.args, options, &notes), c.result) << c.args[0];
    EXPECT_EQ(notes.unknownOption, c.unknown) << c.args[0];
    EXPECT_EQ(notes.warnings, c.warnings) << c.args[0];
  }
  RunOptions o = Parse({"--archives", "GAMES"});
  EXPECT_TRUE(o.archives);
  EXPECT_EQ(o.fileArguments, std::vector<std::string>{"GAMES"});
  Parse({"--ARCHIVES"}, ParseResult::UnknownOption);
  o = Parse({"-help", "--no-dialog"});
  EXPECT_TRUE(o.showDosHeader && o.paging && o.noDialog);  // -help is still /H /P
}

TEST(Options, JobsTakeANumberInEveryForm) {
  struct Case {
    std::vector<std::string> args;
    ParseResult result;
    unsigned jobs;
    std::string files;
  };
  const Case cases[] = {
      {{"-j", "8", "GAME"}, ParseResult::Ok, 8, "GAME"},
      {{"-j3"}, ParseResult::Ok, 3, ""},
      {{"--jobs=15"}, ParseResult::Ok, 15, ""},
      {{"--jobs", "2", "A", "B"}, ParseResult::Ok, 2, "A B"},
      {{"GAME"}, ParseResult::Ok, 0, "GAME"},  // 0: the run's default
      {{"--", "-j"}, ParseResult::Ok, 0, "-j"},  // after -- a file
      {{"-j"}, ParseResult::BadValue, 0, ""},
      {{"-j", "0"}, ParseResult::BadValue, 0, ""},
      {{"-jx"}, ParseResult::BadValue, 0, ""},
      {{"--jobs=257"}, ParseResult::BadValue, 0, ""},
      {{"--jobs="}, ParseResult::BadValue, 0, ""},
  };
  for (const Case& c : cases) {
    RunOptions options;
    CommandLineNotes notes;
    EXPECT_EQ(ReadCommandLine(c.args, options, &notes), c.result) << c.args[0];
    EXPECT_EQ(options.jobs, c.jobs) << c.args[0];
    std::string files;
    for (const std::string& f : options.fileArguments) files += (files.empty() ? "" : " ") + f;
    EXPECT_EQ(files, c.files) << c.args[0];
    EXPECT_EQ(notes.badValue.empty(), c.result == ParseResult::Ok) << c.args[0];
  }
}

}  // namespace
}  // namespace veltron
