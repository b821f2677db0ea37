// A repair is proven when the repaired program runs: copies written by the
// veltron binary itself, through its dialogue with piped answers, run under
// DOSBox at cycles fast enough for the unrepaired calibration to overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "exe/unpack.h"
#include "fixtures/dosbox.h"
#include "fixtures/exe_builder.h"
#include "fixtures/exe_packers.h"
#include "fixtures/run_binary.h"
#include "repair_run.h"

namespace {

using proofs::kRuntimeError200;
using proofs::Repair;

bool ToolsPresent() { return proofs::DosboxPresent(); }

struct Proof {
  std::string name;
  std::string original;
  std::string answers;  // to the repair dialogue; then N keeps the target
  std::string ownLine;  // what the repaired program prints when it runs
};

// Runs originals and repaired copies together and checks both sides.
void Prove(const std::vector<Proof>& proofs) {
  std::vector<std::string> files;
  for (const Proof& p : proofs) files.push_back(p.original);
  for (const Proof& p : proofs) files.push_back(Repair(p.original, p.answers + "n"));
  const std::vector<fixtures::DosboxRun> runs = fixtures::RunAllInDosbox(files);
  for (size_t i = 0; i < proofs.size(); ++i) {
    const fixtures::DosboxRun& before = runs[i];
    const fixtures::DosboxRun& after = runs[i + proofs.size()];
    SCOPED_TRACE(proofs[i].name + "\nbefore: " + before.output + "\nafter: " + after.output + "\n" + after.log);
    EXPECT_NE(before.output.find(kRuntimeError200), std::string::npos);
    EXPECT_TRUE(after.started);
    EXPECT_EQ(after.output.find(kRuntimeError200), std::string::npos);
    if (!proofs[i].ownLine.empty()) {
      EXPECT_NE(after.output.find(proofs[i].ownLine), std::string::npos);
    }
  }
}

TEST(RepairProof, RepairedProgramsRunToTheirOwnLine) {
  if (!ToolsPresent() || fixtures::FindOnPath("nasm").empty()) GTEST_SKIP() << "dosbox or nasm is not installed";
  fixtures::TempDir dir;
  const std::string source = std::string(VELTRON_SOURCE_DIR) + "/tests/dos/bp7demo.asm";
  std::string messages;
  const std::string calls = dir.MakeDir("calls") + "GAME.EXE";
  const std::string divisor = dir.MakeDir("divisor") + "GAME.EXE";
  const std::string nocall = dir.MakeDir("nocall") + "GAME.EXE";
  ASSERT_TRUE(fixtures::AssembleWithNasm(source, calls, {}, messages)) << messages;
  ASSERT_TRUE(fixtures::AssembleWithNasm(source, divisor, {}, messages)) << messages;
  ASSERT_TRUE(fixtures::AssembleWithNasm(source, nocall, {"NO_DELAY_CALL"}, messages)) << messages;
  // The patched runtime: its System unit behind a processor check, the
  // exit code and the delay loop elsewhere.
  const std::string prefixed = dir.MakeDir("prefixed") + "GAME.EXE";
  const std::string prefixedNocall = dir.MakeDir("prefixednocall") + "GAME.EXE";
  ASSERT_TRUE(fixtures::AssembleWithNasm(source, prefixed, {"SYSTEM_PREFIX"}, messages)) << messages;
  ASSERT_TRUE(fixtures::AssembleWithNasm(source, prefixedNocall, {"SYSTEM_PREFIX", "NO_DELAY_CALL"}, messages))
      << messages;
  Prove({
      {"Delay-routine repair", calls, "y", "BP7DEMO OK"},
      {"divisor repair of a program that calls Delay", divisor, "O65535\ny", "BP7DEMO OK"},
      {"divisor repair of a program without Delay", nocall, "y", "BP7DEMO OK"},
      {"Delay-routine repair behind a System unit prefix", prefixed, "y", "BP7DEMO OK"},
      {"divisor repair behind a System unit prefix", prefixedNocall, "y", "BP7DEMO OK"},
  });
}

// The real Borland Pascal 7 programs with the stock calibration: repaired
// as the dialogue advises, none stops with runtime error 200 any more (a
// real program may wait for input or miss its data files: only that message
// counts).
TEST(RepairProof, CorpusProgramsNoLongerStop) {
  const std::string corpus = VELTRON_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus + "/dos")) GTEST_SKIP() << "no corpus at " << corpus;
  if (!ToolsPresent()) GTEST_SKIP() << "dosbox is not installed";
  fixtures::TempDir dir;
  std::vector<Proof> proofs;
  for (const char* folder : {"/dos/bp7-crt-delay-called", "/dos/bp7-crt-delay-not-called"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(corpus + folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const std::string name = file.filename().string();
      const std::string copy = dir.MakeDir(name + ".d") + name;
      std::filesystem::copy_file(file, copy);
      proofs.push_back({name, copy, "y", ""});
    }
  }
  Prove(proofs);
}

// The demo assembled with the defines (as PLAIN.EXE in the folder) and
// packed LZEXE-style with our own loader (tests/dos/lzloader.asm), so that
// the packed program runs.
void PackDemo(const fixtures::TempDir& dir, const std::vector<std::string>& defines, fixtures::Bytes& packed) {
  std::string messages;
  const std::string source = std::string(VELTRON_SOURCE_DIR) + "/tests/dos/";
  const std::string plain = dir.path() + "PLAIN.EXE";
  ASSERT_TRUE(fixtures::AssembleWithNasm(source + "bp7demo.asm", plain, defines, messages)) << messages;
  ASSERT_TRUE(fixtures::AssembleWithNasm(source + "lzloader.asm", dir.path() + "LZLOADER.BIN", {}, messages))
      << messages;
  fixtures::PackOptions options;
  options.runnableLoader = fixtures::ReadFile(dir.path() + "LZLOADER.BIN");
  packed = fixtures::Pack(fixtures::FromMzFile(fixtures::ReadFile(plain)), options);
}

// Packed programs are repaired as their unpacked programs: the copy is a
// plain MZ file, and it runs where the packed program stopped.
TEST(RepairProof, PackedProgramsRunAsRepairedUnpackedCopies) {
  if (!ToolsPresent() || fixtures::FindOnPath("nasm").empty()) GTEST_SKIP() << "dosbox or nasm is not installed";
  fixtures::TempDir dir;
  fixtures::Bytes demo;
  ASSERT_NO_FATAL_FAILURE(PackDemo(dir, {}, demo));
  const std::string packed = dir.Write("demo/GAME.EXE", demo);
  std::vector<Proof> proofs = {{"packed nasm demo", packed, "y", "BP7DEMO OK"}};
  const std::string corpusFile = std::string(VELTRON_CORPUS_DIR) + "/dos/lzexe-bp7-crt/EDPASWRD.EXE";
  if (std::filesystem::exists(corpusFile)) {
    const std::string copy = dir.MakeDir("edpaswrd") + "EDPASWRD.EXE";
    std::filesystem::copy_file(corpusFile, copy);
    proofs.push_back({"LZEXE-packed corpus program", copy, "y", ""});
  } else {
    std::cout << "no LZEXE-packed program at " << corpusFile << "; only the packed fixture is proven\n";
  }
  Prove(proofs);
  for (const Proof& p : proofs) {
    const fixtures::Bytes copy =
        fixtures::ReadFile(std::filesystem::path(p.original).replace_extension(".EX$").string());
    ASSERT_GE(copy.size(), 0x20u);
    EXPECT_EQ(veltron::Unpack(copy).error, veltron::UnpackError::NotPacked) << p.name << ": the copy is a plain MZ";
    EXPECT_GT(copy.size(), std::filesystem::file_size(p.original)) << p.name;
  }
}

}  // namespace

namespace {

// Data appended behind a packed program (overlay data, as COPY /B
// GAME.EXE+GAME.OVR leaves it) goes with its repaired unpacked copy: the
// demo built with READ_TAIL finds those bytes from its own MZ header, packed
// (at a speed where it does not stop) and as the repaired copy alike.
TEST(RepairProof, APackedProgramsRepairedCopyKeepsTheDataBehindIt) {
  if (!ToolsPresent() || fixtures::FindOnPath("nasm").empty()) GTEST_SKIP() << "dosbox or nasm is not installed";
  fixtures::TempDir dir;
  fixtures::Bytes packed;
  ASSERT_NO_FATAL_FAILURE(PackDemo(dir, {"READ_TAIL"}, packed));
  const std::string mark = "TAIL OF THE FILE";
  fixtures::Bytes tail(mark.begin(), mark.end());
  for (size_t i = 0; tail.size() < 11016; ++i) tail.push_back(static_cast<uint8_t>('a' + i % 26));
  const size_t packedImage = packed.size();
  packed.insert(packed.end(), tail.begin(), tail.end());
  const std::string game = dir.Write("demo/GAME.EXE", packed);

  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "GAME.EXE"}, "yn", dir.path() + "demo/");
  EXPECT_NE(r.output.find(" the patched .ex$ will be the unpacked program, larger than the packed .exe\n"
                          " the 11.016 bytes behind the packed program (overlay data) follow it there\n"
                          " now patch program:"),
            std::string::npos)
      << r.output;
  const std::string copy = dir.path() + "demo/GAME.EX$";
  const fixtures::Bytes copied = fixtures::ReadFile(copy);
  ASSERT_GT(copied.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), copied.end() - static_cast<std::ptrdiff_t>(tail.size())));
  EXPECT_GT(copied.size(), packed.size());
  EXPECT_EQ(packedImage + tail.size(), packed.size());

  const std::vector<fixtures::DosboxRun> runs = fixtures::RunDosboxJobs({
      {game, {100000, 20}},  // slow enough for the stock calibration
      {game, {500000, 20}},
      {copy, {500000, 20}},
  });
  const std::string read = "TAIL: " + mark + "\r\n";
  EXPECT_NE(runs[0].output.find(read), std::string::npos) << runs[0].output;
  EXPECT_NE(runs[1].output.find(kRuntimeError200), std::string::npos) << runs[1].output;
  EXPECT_NE(runs[2].output.find(read + "BP7DEMO OK"), std::string::npos) << runs[2].output << runs[2].log;
}

}  // namespace

namespace {

// A whole collection repaired from a script: --repair=replace over copies of
// the corpus's Borland Pascal 7 programs, folders and all. Every replaced
// program runs under DOSBox where it stopped, every original lies beside it,
// and --restore-backup puts each back byte for byte.
TEST(RepairProof, ACollectionRepairedWithoutQuestionsRunsAndRestores) {
  const std::string corpus = VELTRON_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus + "/dos")) GTEST_SKIP() << "no corpus at " << corpus;
  if (!ToolsPresent()) GTEST_SKIP() << "dosbox is not installed";
  namespace fs = std::filesystem;
  fixtures::TempDir dir;
  const std::string games = dir.MakeDir("games");
  std::vector<std::string> programs;
  for (const char* folder : {"bp7-crt-delay-called", "bp7-crt-delay-not-called", "bp7-aligned-runtime", "lzexe-bp7-crt"}) {
    if (!fs::is_directory(corpus + "/dos/" + folder)) continue;
    fs::create_directories(games + folder);
    for (const auto& e : fs::directory_iterator(corpus + "/dos/" + folder)) {
      const std::string copy = games + folder + "/" + e.path().filename().string();
      fs::copy_file(e.path(), copy);
      // The corpus is read-only, and read-only programs are never replaced.
      fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
      programs.push_back(copy);
    }
  }
  std::sort(programs.begin(), programs.end());
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/S", "--repair=replace", games}, "", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
  const std::string count = std::to_string(programs.size());
  EXPECT_EQ(r.errors, "veltron: --repair=replace: " + count + " repaired, " + count + " replaced, 0 skipped, 0 failed\n");
  std::vector<std::string> originals;
  for (const std::string& p : programs) {
    ASSERT_TRUE(fs::exists(p + ".orig")) << p;
    originals.push_back(p + ".orig");
  }
  std::vector<std::string> runs = originals;
  runs.insert(runs.end(), programs.begin(), programs.end());
  const std::vector<fixtures::DosboxRun> results = fixtures::RunAllInDosbox(runs);
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(programs[i] + "\nbefore: " + results[i].output + "\nafter: " + results[i + programs.size()].output);
    EXPECT_NE(results[i].output.find(kRuntimeError200), std::string::npos);
    EXPECT_EQ(results[i + programs.size()].output.find(kRuntimeError200), std::string::npos);
  }
  const auto restore = fixtures::RunProgram(VELTRON_BINARY, {"/S", "--restore-backup", games}, "", dir.path());
  EXPECT_EQ(restore.exitCode, 0) << restore.errors;
  for (const std::string& p : programs) {
    const std::string name = p.substr(games.size());
    EXPECT_EQ(fixtures::ReadFile(p), fixtures::ReadFile(corpus + "/dos/" + name)) << name;
    EXPECT_FALSE(fs::exists(p + ".orig")) << name;
  }
}

}  // namespace
