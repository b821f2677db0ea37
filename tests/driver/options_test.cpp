#include "driver/options.h"

#include <gtest/gtest.h>

#include "fixtures/exe_builder.h"

namespace veltron {
namespace {

RunOptions Parse(const std::vector<std::string>& args, ParseResult expected = ParseResult::Ok) {
  runOptions = RunOptions{};
  EXPECT_EQ(ReadCommandLine(args), expected);
  DeriveVerboseFlags();
  return runOptions;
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
  EXPECT_TRUE(o.fileArgument.empty());
}

TEST(Options, BruteValues) {
  struct Case {
    const char* arg;
    bool ok;
    uint16_t divisor;
  };
  const Case cases[] = {
      {"/brute=300", true, 300}, {"/BRUTE", true, 255},   {"/BRUTEX", true, 255}, {"/BRUTE=$FF", true, 255},
      {"/BRUTE= 70", true, 70},  {"/BRUTE=+9", true, 9},  {"/BRUTE=0", true, 0},  {"/BRUTE=65535", true, 65535},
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
  EXPECT_EQ(o.fileArgument, "/home/ann/games/");  // the last file argument counts
  EXPECT_TRUE(o.subdirectories);
  const std::string folder = dir.MakeDir("X");  // an existing "/..." path is a file argument
  o = Parse({folder.substr(0, folder.size() - 1)});
  EXPECT_EQ(o.fileArgument, folder.substr(0, folder.size() - 1));
  o = Parse({"--", "-S", "/Q"});
  EXPECT_EQ(o.fileArgument, "/Q");
  EXPECT_FALSE(o.subdirectories);
  EXPECT_FALSE(o.quiet);
  o = Parse({"Games/Old.exe"});
  EXPECT_EQ(o.fileArgument, "Games/Old.exe");  // keeps its case
}

}  // namespace
}  // namespace veltron
