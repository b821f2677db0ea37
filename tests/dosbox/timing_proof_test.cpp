// Proof by timing. The demo program (tests/dos/bp7demo.asm built with
// TIMING) calls Delay(1000) and prints the BIOS ticks (18.2 a second) each
// call took. Unrepaired it stops with "Runtime error 200" on a fast machine;
// after the Delay-routine repair the binary advises, every Delay(1000) takes
// one second on slow and fast machines alike, in each layout of the runtime:
// the stock one, the word-aligned one of a rebuilt runtime (with its System
// unit behind a prefix), and the stock CRT unit behind a System prefix. The
// divisor repairs run too, with every delay shorter by divisor / 55. Real
// Borland Pascal 7 programs of the corpus that stop run after the advised
// repair at 20,000,000 cycles.
//
// DOSBox counts its cycles in emulated time, so the figures do not depend on
// how fast the host is; only the wall time does (about 100 s for a
// Delay(1000) at 20,000,000 cycles on the development machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/dosbox.h"
#include "fixtures/exe_builder.h"
#include "fixtures/run_binary.h"
#include "demo_layout.h"
#include "repair_run.h"

namespace {

namespace fs = std::filesystem;
using proofs::kRuntimeError200;

constexpr double kTicksPerSecond = 1193181.667 / 65536;  // 18.2
constexpr int kTicksLow = 16, kTicksHigh = 20;            // 18 +- 2 for one second
constexpr int kUnrepairedCycles = 500000;

// What the timing mode printed: the ticks of each Delay(1000).
std::vector<int> TicksOf(const std::string& output) {
  static const std::regex line("DELAY 1000 MS: ([0-9]+) TICKS\r\n");
  std::vector<int> ticks;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    ticks.push_back(std::stoi((*it)[1]));
  }
  return ticks;
}

std::string Describe(const fixtures::DosboxRun& run) {
  return "printed \"" + run.output + "\", ended " + (run.ended ? "yes" : "no") + ", exit code " +
         std::to_string(run.exitCode) + ", " + std::to_string(run.seconds) + " s\n" + run.log;
}

// The wall time a run may take: a millisecond of emulated time costs more
// the more cycles it holds, and the machine may be busy with other runs.
double TimeLimit(int cycles, int delays) {
  return 30 + 1.0e-5 * cycles * (1.2 * delays + 0.5);
}

struct Layout {
  const char* name;
  std::vector<std::string> defines;
};
const Layout kLayouts[] = {
    {"stock", {}},
    {"aligned", {"ALIGNED", "SYSTEM_PREFIX"}},
    {"prefixed", {"SYSTEM_PREFIX"}},
};

// The speeds after the repair: cycles and the Delay(1000) calls of the
// build run there (one at the fastest, where each costs most wall time).
struct Speed {
  int cycles;
  int calls;
};
const Speed kSpeeds[] = {{100000, 3}, {1000000, 3}, {5000000, 1}, {20000000, 1}};

// The timing demo in the layout with that many calls, in a folder of its own.
std::string BuildTimingDemo(const fixtures::TempDir& dir, const Layout& layout, int calls, const std::string& tag) {
  std::vector<std::string> defines = layout.defines;
  defines.push_back("TIMING");
  defines.push_back("TIMING_CALLS=" + std::to_string(calls));
  const std::string file = dir.MakeDir(std::string(layout.name) + std::to_string(calls) + tag) + "TIMING.EXE";
  std::string messages;
  EXPECT_TRUE(fixtures::AssembleWithNasm(std::string(VELTRON_SOURCE_DIR) + "/tests/dos/bp7demo.asm", file, defines,
                                         messages))
      << messages;
  return file;
}

// The timing demo's runs: unrepaired at 500,000 cycles, after the advised
// repair at every speed, after the divisor repairs at 1,000,000.
struct TimingRun {
  std::string what;
  enum { kStops, kOnTime, kShorter } expect;
  int calls = 0;
  uint16_t divisor = 0;
};

void AddTimingRuns(const fixtures::TempDir& dir, std::vector<fixtures::DosboxJob>& jobs, std::vector<TimingRun>& runs) {
  for (const Layout& layout : kLayouts) {
    jobs.push_back({BuildTimingDemo(dir, layout, 3, ""), {kUnrepairedCycles, TimeLimit(kUnrepairedCycles, 3)}});
    runs.push_back({std::string(layout.name) + " unrepaired at 500000 cycles", TimingRun::kStops});
    std::map<int, std::string> repaired;  // by calls
    for (const Speed& speed : kSpeeds) {
      if (!repaired.count(speed.calls)) {
        repaired[speed.calls] = proofs::Repair(BuildTimingDemo(dir, layout, speed.calls, "r"), "yn");
      }
      jobs.push_back({repaired[speed.calls], {speed.cycles, TimeLimit(speed.cycles, speed.calls)}});
      runs.push_back({std::string(layout.name) + " repaired at " + std::to_string(speed.cycles) + " cycles",
                      TimingRun::kOnTime, speed.calls});
    }
  }
  // A program repaired with the earlier Delay repair (the slower loop) stops
  // again from about twice the old speed; renewed by the binary, it holds.
  for (const int calls : {3, 1}) {
    const std::string file = BuildTimingDemo(dir, kLayouts[0], calls, "old");
    const fixtures::Bytes repaired = proofs::WithSlowerLoopRepair(fixtures::ReadFile(file));
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(repaired.data()), static_cast<std::streamsize>(repaired.size()));
    if (calls == 3) {
      jobs.push_back({file, {2 * kUnrepairedCycles, TimeLimit(2 * kUnrepairedCycles, 3)}});
      runs.push_back({"stock with the earlier repair at 1000000 cycles", TimingRun::kStops});
    }
    const int cycles = calls == 3 ? 2 * kUnrepairedCycles : kSpeeds[2].cycles;
    jobs.push_back({proofs::Repair(file, "yn"), {cycles, TimeLimit(cycles, calls)}});
    runs.push_back({"stock with the earlier repair renewed, at " + std::to_string(cycles) + " cycles",
                    TimingRun::kOnTime, calls});
  }
  // The divisor repairs hold too, but every Delay runs divisor / 55 times
  // shorter: with 255 (advised for units that only look like the stock one)
  // Delay(1000) takes about 4 ticks, with 65535 (advised when Delay is not
  // called) less than one.
  for (const uint16_t divisor : {uint16_t{255}, uint16_t{65535}}) {
    const std::string copy = proofs::Repair(BuildTimingDemo(dir, kLayouts[0], 3, "d" + std::to_string(divisor)),
                                            "O" + std::to_string(divisor) + "\nyn");
    jobs.push_back({copy, {2 * kUnrepairedCycles, TimeLimit(2 * kUnrepairedCycles, 3)}});
    runs.push_back({"stock with divisor " + std::to_string(divisor), TimingRun::kShorter, 3, divisor});
  }
}

void CheckTimingRun(const TimingRun& expected, const fixtures::DosboxRun& run) {
  SCOPED_TRACE(expected.what + ": " + Describe(run));
  ASSERT_TRUE(run.started);
  const std::vector<int> ticks = TicksOf(run.output);
  if (expected.expect == TimingRun::kStops) {
    EXPECT_NE(run.output.find(kRuntimeError200), std::string::npos);
    EXPECT_TRUE(ticks.empty());
    return;
  }
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output.find(kRuntimeError200), std::string::npos);
  EXPECT_NE(run.output.find("BP7DEMO OK"), std::string::npos);
  ASSERT_EQ(ticks.size(), static_cast<size_t>(expected.calls));
  int low = kTicksLow, high = kTicksHigh;
  if (expected.expect == TimingRun::kShorter) {
    const double shorter = expected.divisor / 55.0;
    const auto ticksNow = static_cast<int>(kTicksPerSecond / shorter);
    low = ticksNow - 1;
    high = ticksNow + 2;
    std::cout << expected.what << ": Delay(1000) took " << ticks[0] << " ticks instead of 18, " << shorter
              << " times shorter\n";
  } else {
    std::cout << expected.what << ": Delay(1000) took";
    for (const int t : ticks) std::cout << " " << t;
    std::cout << " ticks\n";
  }
  for (const int t : ticks) {
    EXPECT_GE(t, low);
    EXPECT_LE(t, high);
  }
}

// The Borland Pascal 7 programs of the corpus that the report advises a
// repair for, each copied into a folder of its own.
struct CorpusProgram {
  std::string name, path;
};

std::vector<CorpusProgram> CorpusProgramsWithAdvice(const std::string& corpus, const fixtures::TempDir& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus + "/dos")) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<CorpusProgram> programs;
  for (const fs::path& file : files) {
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"--json", file.string()});
    const nlohmann::json o = nlohmann::json::parse(r.output, nullptr, false);
    if (o.is_discarded() || !o["crt"].is_object() || o["crt"]["advice"].is_null()) continue;
    const std::string copy = dir.MakeDir("corpus" + std::to_string(programs.size())) + file.filename().string();
    fs::copy_file(file, copy);
    programs.push_back({fs::relative(file, corpus).string(), copy});
  }
  return programs;
}

// Every corpus program that stops with "Runtime error 200" at 20,000,000
// cycles runs there after the repair the binary advises. Its unrepaired run
// also shows that the time limit covers the calibration: the repaired run
// gets ten seconds more than the unrepaired one needed to stop.
void ProveCorpusAtTwentyMillionCycles(const std::string& corpus, const fixtures::TempDir& dir) {
  constexpr int kCycles = 20000000;
  const std::vector<CorpusProgram> programs = CorpusProgramsWithAdvice(corpus, dir);
  ASSERT_FALSE(programs.empty());
  std::vector<fixtures::DosboxJob> before;
  for (const CorpusProgram& p : programs) before.push_back({p.path, {kCycles, 120}});
  const std::vector<fixtures::DosboxRun> unrepaired = fixtures::RunDosboxJobs(before);
  std::vector<fixtures::DosboxJob> after;
  std::vector<size_t> which;
  for (size_t i = 0; i < programs.size(); ++i) {
    const bool stops = unrepaired[i].output.find(kRuntimeError200) != std::string::npos;
    // The corpus's stock programs must stop.
    if (programs[i].name.find("bp7-crt-delay") != std::string::npos) {
      EXPECT_TRUE(stops) << programs[i].name << ": " << Describe(unrepaired[i]);
    }
    if (!stops) continue;
    after.push_back({proofs::Repair(programs[i].path, "yn"), {kCycles, unrepaired[i].seconds + 10}});
    which.push_back(i);
  }
  const std::vector<fixtures::DosboxRun> repaired = fixtures::RunDosboxJobs(after);
  for (size_t k = 0; k < repaired.size(); ++k) {
    const CorpusProgram& p = programs[which[k]];
    SCOPED_TRACE(p.name + " after the repair: " + Describe(repaired[k]));
    EXPECT_TRUE(repaired[k].started);
    EXPECT_EQ(repaired[k].output.find(kRuntimeError200), std::string::npos);
    std::cout << p.name << " at 20000000 cycles: stops unrepaired after " << unrepaired[which[k]].seconds
              << " s, ran " << repaired[k].seconds << " s after the repair\n";
  }
}

// The demo's runs and the corpus's go on at once: the fastest demo runs take
// most of the wall time, and the corpus's fit beside them.
TEST(TimingProof, DelayKeepsItsTimeAtEverySpeedAndStoppingProgramsRunAfterTheAdvisedRepair) {
  if (!proofs::DosboxPresent() || fixtures::FindOnPath("nasm").empty()) GTEST_SKIP() << "dosbox or nasm is not installed";
  fixtures::TempDir dir;
  std::vector<fixtures::DosboxJob> jobs;
  std::vector<TimingRun> expected;
  AddTimingRuns(dir, jobs, expected);
  ASSERT_FALSE(testing::Test::HasFailure());
  std::vector<fixtures::DosboxRun> runs;
  std::thread timing([&] { runs = fixtures::RunDosboxJobs(jobs); });
  const std::string corpus = VELTRON_CORPUS_DIR;
  const bool withCorpus = fs::is_directory(corpus + "/dos");
  if (withCorpus) ProveCorpusAtTwentyMillionCycles(corpus, dir);
  timing.join();
  for (size_t i = 0; i < runs.size(); ++i) CheckTimingRun(expected[i], runs[i]);
  if (!withCorpus) GTEST_SKIP() << "the demo's proofs passed; no corpus at " << corpus;
}

}  // namespace
