// The unpacked copies of the corpus's packed programs run under DOSBox as
// the packed programs do: the same output, the same ending. The LZEXE-packed
// Borland Pascal 7 program stops with runtime error 200 unpacked, as packed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "exe/unpack.h"
#include "fixtures/dosbox.h"
#include "fixtures/exe_builder.h"
#include "fixtures/exe_packers.h"
#include "fixtures/pascal_builder.h"

namespace {

using fixtures::Bytes;

const std::string kCorpus = VELTRON_CORPUS_DIR;
const std::regex kStockRuntimeError("Runtime error 200 at [0-9A-F]{4}:0091\\.\r\n");

std::string Describe(const fixtures::DosboxRun& run) {
  return "started " + std::to_string(run.started) + ", ended " + std::to_string(run.ended) + ", exit code " +
         std::to_string(run.exitCode) + ", output [" + run.output + "]";
}

struct Pair {
  std::string packed, unpacked;
};

// Writes the unpacked copy of each program under the same name in a folder
// of its own, so that a program that prints its name prints the same.
std::vector<Pair> Unpacked(const std::vector<std::string>& files, const fixtures::TempDir& dir) {
  std::vector<Pair> pairs;
  for (const std::string& file : files) {
    const veltron::UnpackResult r = veltron::Unpack(fixtures::ReadFile(file));
    EXPECT_EQ(r.error, veltron::UnpackError::None) << file << ": " << veltron::UnpackErrorText(r.error);
    if (r.error != veltron::UnpackError::None) continue;
    const std::string name = std::filesystem::path(file).filename().string();
    pairs.push_back({file, dir.Write(name + ".d/" + name, veltron::BuildMzFile(r.program))});
  }
  return pairs;
}

std::vector<std::string> Programs(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The corpus's PKLITE programs (1.03 to 1.15, and 1.12 in the large mode),
// and the programs packed by PKLITE itself in tests/data (1.12 and 1.15
// with extra compression, 1.50, 2.01 in the large mode).
TEST(UnpackUnderDosbox, UnpackedPkliteProgramsBehaveLikeThePackedOnes) {
  std::vector<std::string> files;
  for (const std::string& folder : {kCorpus + "/dos/pklite", kCorpus + "/dos/pklite-later"}) {
    const std::vector<std::string> found = Programs(folder);
    if (found.empty()) std::cout << "no PKLITE programs in " << folder << "\n";
    files.insert(files.end(), found.begin(), found.end());
  }
  const std::string data = std::string(VELTRON_SOURCE_DIR) + "/tests/data";
  for (const std::string& file : Programs(data))
    if (file.ends_with(".exe")) files.push_back(file);
  if (files.empty()) GTEST_SKIP() << "no PKLITE programs in " << kCorpus << "/dos/pklite* or " << data;
  if (fixtures::FindOnPath("dosbox").empty()) GTEST_SKIP() << "dosbox is not installed";
  fixtures::TempDir dir;
  const std::vector<Pair> pairs = Unpacked(files, dir);
  std::vector<std::string> runList;
  for (const Pair& p : pairs) {
    runList.push_back(p.packed);
    runList.push_back(p.unpacked);
  }
  fixtures::DosboxOptions options;
  options.timeoutSeconds = 6;
  const std::vector<fixtures::DosboxRun> runs = fixtures::RunAllInDosbox(runList, options);
  int printedAndEnded = 0;  // the command-line tools print their usage; a game draws and waits
  for (size_t i = 0; i < pairs.size(); ++i) {
    const fixtures::DosboxRun& packed = runs[2 * i];
    const fixtures::DosboxRun& unpacked = runs[2 * i + 1];
    SCOPED_TRACE(pairs[i].packed + ": packed " + Describe(packed) + "; unpacked " + Describe(unpacked));
    ASSERT_TRUE(packed.started && unpacked.started);
    EXPECT_EQ(unpacked.output, packed.output);
    EXPECT_EQ(unpacked.ended, packed.ended);
    EXPECT_EQ(unpacked.exitCode, packed.exitCode);
    if (packed.ended && !packed.output.empty()) ++printedAndEnded;
    // The test programs print their line (the large ones 40,000 characters) and end.
    if (pairs[i].packed.starts_with(data)) {
      EXPECT_TRUE(packed.ended);
      EXPECT_TRUE(packed.output == "This is a test.\r\n" || packed.output.starts_with("1234567890"));
    }
  }
  EXPECT_GT(printedAndEnded, 0);
}

TEST(UnpackUnderDosbox, UnpackedLzexeBorlandPascalProgramStillStopsWithRuntimeError200) {
  const std::string file = kCorpus + "/dos/lzexe-bp7-crt/EDPASWRD.EXE";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no LZEXE program at " << file;
  if (fixtures::FindOnPath("dosbox").empty()) GTEST_SKIP() << "dosbox is not installed";
  fixtures::TempDir dir;
  const std::vector<Pair> pairs = Unpacked({file}, dir);
  ASSERT_EQ(pairs.size(), 1u);
  const std::vector<fixtures::DosboxRun> runs = fixtures::RunAllInDosbox({pairs[0].packed, pairs[0].unpacked});
  for (const fixtures::DosboxRun& run : runs) {
    SCOPED_TRACE(Describe(run));
    EXPECT_TRUE(std::regex_search(run.output, kStockRuntimeError));
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 200);
  }
  EXPECT_EQ(runs[1].output, runs[0].output);
}

// Our own fixtures packed LZEXE-style with our own loader: the nasm demo laid
// out like a Borland Pascal 7 program stops with runtime error 200 packed and
// unpacked alike; a Pascal program without the CRT unit prints its line.
TEST(UnpackUnderDosbox, PackedFixturesRunAsTheirUnpackedCopies) {
  if (fixtures::FindOnPath("dosbox").empty() || fixtures::FindOnPath("nasm").empty())
    GTEST_SKIP() << "dosbox or nasm is not installed";
  fixtures::TempDir dir;
  std::string messages;
  const std::string source = std::string(VELTRON_SOURCE_DIR) + "/tests/dos/";
  ASSERT_TRUE(fixtures::AssembleWithNasm(source + "lzloader.asm", dir.path() + "LZLOADER.BIN", {}, messages))
      << messages;
  ASSERT_TRUE(fixtures::AssembleWithNasm(source + "bp7demo.asm", dir.path() + "BP7DEMO.EXE", {}, messages)) << messages;
  fixtures::PascalOptions noCrt;
  noCrt.withCrt = false;
  const fixtures::DosExe programs[] = {fixtures::FromMzFile(fixtures::ReadFile(dir.path() + "BP7DEMO.EXE")),
                                       fixtures::BuildPascalProgram(noCrt).exe};
  const char* names[] = {"BP7DEMO.EXE", "NOCRT.EXE"};
  const std::string expected[] = {"Runtime error 200 at 0003:0091.\r\n",
                                  std::string(fixtures::kPascalMessage) + "\r\n"};
  const int exitCodes[] = {200, 0};

  fixtures::PackOptions options;
  options.runnableLoader = fixtures::ReadFile(dir.path() + "LZLOADER.BIN");
  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    const Bytes packed = fixtures::Pack(programs[i], options);
    const veltron::UnpackResult r = veltron::Unpack(packed);
    ASSERT_EQ(r.error, veltron::UnpackError::None) << veltron::UnpackErrorText(r.error);
    files.push_back(dir.Write(std::string("packed/") + names[i], packed));
    files.push_back(dir.Write(std::string("unpacked/") + names[i], veltron::BuildMzFile(r.program)));
  }
  const std::vector<fixtures::DosboxRun> runs = fixtures::RunAllInDosbox(files);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(files[i] + ": " + Describe(runs[i]));
    EXPECT_EQ(runs[i].output, expected[i / 2]);
    EXPECT_TRUE(runs[i].ended);
    EXPECT_EQ(runs[i].exitCode, exitCodes[i / 2]);
  }
}

}  // namespace
