// The proof by execution: DOS programs run under DOSBox (no display, no
// sound, the dynamic core at cycles=fixed 500000), a machine fast enough for
// the CRT unit's calibration to overflow. Unrepaired, our demo program
// (tests/dos/bp7demo.asm, laid out like a Borland Pascal 7 program with its
// CRT unit) and the Borland Pascal 7 programs of the corpus stop with
// "Runtime error 200"; the demo repaired by the divisor repair or by the
// Delay-routine repair runs to its own line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "fixtures/dosbox.h"
#include "demo_layout.h"
#include "fixtures/exe_builder.h"

namespace {

using fixtures::Bytes;
using namespace proofs::demo;

constexpr char kOwnLine[] = "BP7DEMO OK\r\n";
// The demo's CRT unit is segment 0003h of the image; its DIV is at 0091h.
constexpr char kDemoRuntimeError[] = "Runtime error 200 at 0003:0091.\r\n";
// Any stock CRT unit stops at the same DIV, whatever segment it has.
const std::regex kStockRuntimeError("Runtime error 200 at [0-9A-F]{4}:0091\\.\r\n");

// The demo's variants: the nasm defines and the file each is assembled to.
enum Variant { kCallsDelay, kNoDelayCall, kExitThroughCrt, kWaitsForKey, kVariantCount };
struct VariantInfo {
  const char* file;
  const char* define;  // empty: none
};
constexpr VariantInfo kVariants[kVariantCount] = {
    {"BP7DEMO.EXE", ""},
    {"NODELAY.EXE", "NO_DELAY_CALL"},
    {"CRTEXIT.EXE", "EXIT_THROUGH_CRT"},
    {"WAITKEY.EXE", "WAIT_FOR_KEY"},
};

// Whether the bytes at `at` match a pattern written as hexadecimal bytes,
// ?? for a byte that is not compared.
bool Matches(const Bytes& b, size_t at, const std::string& pattern) {
  std::istringstream in(pattern);
  std::string item;
  for (size_t i = 0; in >> item; ++i) {
    if (at + i >= b.size()) return false;
    if (item != "??" && b[at + i] != std::stoi(item, nullptr, 16)) return false;
  }
  return true;
}

// The divisor repair: the calibration's divisor replaced.
Bytes WithDivisor(Bytes exe, uint16_t divisor) {
  fixtures::PutWord(exe, FindUnits(exe).crtBase + kDivisor, divisor);
  return exe;
}

// Runs the files under DOSBox at the proof's cycles, all at once, and answers
// for each what the program printed and how it ended. The repair tests can
// hand it the copies that the veltron binary writes.
std::vector<fixtures::DosboxRun> RunProofs(const std::vector<std::string>& files) {
  return fixtures::RunAllInDosbox(files);
}

std::string Describe(const fixtures::DosboxRun& run) {
  return "printed \"" + run.output + "\", ended " + (run.ended ? "yes" : "no") + ", exit code " +
         std::to_string(run.exitCode) + ", " + std::to_string(run.seconds) + " s\nDOSBox:\n" + run.log;
}

// The demo's variants, assembled once for each test program.
class DemoProgram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fixtures::TempDir;
    if (fixtures::FindOnPath("nasm").empty()) return;
    const std::string source = std::string(VELTRON_SOURCE_DIR) + "/tests/dos/bp7demo.asm";
    for (int v = 0; v < kVariantCount; ++v) {
      std::vector<std::string> defines;
      if (*kVariants[v].define != '\0') defines.push_back(kVariants[v].define);
      std::string messages;
      if (!fixtures::AssembleWithNasm(source, folder_->path() + kVariants[v].file, defines, messages))
        failure_ += std::string(kVariants[v].file) + ": " + messages + "\n";
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (fixtures::FindOnPath("nasm").empty()) GTEST_SKIP() << "nasm is not installed";
    ASSERT_TRUE(failure_.empty()) << failure_;
  }
  static Bytes Demo(Variant v) { return fixtures::ReadFile(folder_->path() + kVariants[v].file); }

  static fixtures::TempDir* folder_;
  static std::string failure_;
};
fixtures::TempDir* DemoProgram::folder_ = nullptr;
std::string DemoProgram::failure_;

class DemoUnderDosbox : public DemoProgram {
 protected:
  void SetUp() override {
    DemoProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (fixtures::FindOnPath("dosbox").empty()) GTEST_SKIP() << "dosbox is not installed";
  }
  fixtures::TempDir dir_;
};

// The pieces stand where the analysis and the repairs expect them, in every
// variant; only the Delay-calling ones refer to Delay.
TEST_F(DemoProgram, HasTheLayoutOfABorlandPascal7Program) {
  struct Piece {
    const char* name;
    bool inCrt;  // else in the System unit
    size_t offset;
    const char* pattern;
  };
  const Piece pieces[] = {
      {"System unit start", false, 0, "BA ?? ?? 8E DA 8C 06"},
      {"version byte b[9]", false, 9, "33"},
      {"version byte b[11]", false, 11, "E8"},
      {"version byte b[43]", false, 43, "A3"},
      {"exit with code 255", false, 0x0113, "B8 FF 00"},
      {"exit routine", true, 0, "55 89 E5 B8 FF 00 9A 16 01 ?? ?? 5D C3"},
      {"initialisation", true, kInitialisation, "55 89 E5 E8 ?? ?? BF ?? ?? 1E 57 0E E8 ?? ?? BF ?? ?? 1E 57 9A"},
      {"calibration", true, kCalibration,
       "26 8A 1D 26 3A 1D 74 FB 26 8A 1D B8 E4 FF 99 E8 ?? ?? F7 D0 F7 D2 B9 37 00 F7 F1"},
      {"call to the delay loop", true, kCalibration + 16, "3C 02"},
      {"Delay", true, kDelay, "8B DC 36 8B 4F 04 E3 13 8E 06 ?? ?? 33 FF 26 8A 1D A1 ?? ?? 33 D2 E8 05 00 E2 F6 CA 02 00"},
      {"delay loop", true, kDelayLoop, "2D 01 00 83 DA 00 72 05 26 3A 1D 74 F3 C3"},
  };
  for (int v = 0; v < kVariantCount; ++v) {
    SCOPED_TRACE(kVariants[v].file);
    const Bytes exe = Demo(static_cast<Variant>(v));
    const Units u = FindUnits(exe);
    EXPECT_TRUE(Matches(exe, u.entry, "9A 00 00 ?? ?? 9A 0D 00")) << "the far calls at the entry";
    for (const Piece& p : pieces)
      EXPECT_TRUE(Matches(exe, (p.inCrt ? u.crtBase : u.systemBase) + p.offset, p.pattern)) << p.name;
    EXPECT_EQ(Word(exe, u.crtBase + 9), u.systemSegment) << "the exit routine calls the System unit";

    // Every relocation entry names a segment word that holds one of the
    // program's segments; the exit routine's far call has one.
    bool exitRoutineEntry = false;
    for (size_t i = 0; i < Word(exe, 6); ++i) {
      const size_t entry = Word(exe, 0x18) + 4 * i;
      const size_t site = u.headerBytes + Word(exe, entry + 2) * 16u + Word(exe, entry);
      const uint16_t value = Word(exe, site);
      EXPECT_LT(value * 16u, exe.size() - u.headerBytes) << "entry " << i;
      if (Word(exe, entry) == 9 && Word(exe, entry + 2) == u.crtSegment) exitRoutineEntry = true;
    }
    EXPECT_TRUE(exitRoutineEntry);

    const Bytes delayCall = {0x9A, kDelay & 0xFF, kDelay >> 8, static_cast<uint8_t>(u.crtSegment & 0xFF),
                             static_cast<uint8_t>(u.crtSegment >> 8)};
    const bool callsDelay = std::search(exe.begin(), exe.end(), delayCall.begin(), delayCall.end()) != exe.end();
    EXPECT_EQ(callsDelay, v != kNoDelayCall);
  }
}

// Unrepaired, every variant stops in the calibration; each repair lets it run
// to its own line. The Delay-routine repair of the variant that ends through
// the CRT unit's exit routine proves the new far jump and its moved
// relocation entry: the program ends with the exit routine's code 255.
TEST_F(DemoUnderDosbox, StopsUnrepairedAndRunsRepaired) {
  enum Repair { kNone, kDivisor65535, kDelayRoutine };
  struct Case {
    const char* name;
    Variant variant;
    Repair repair;
    const char* printed;
    int exitCode;
  };
  const Case cases[] = {
      {"CALLS.EXE", kCallsDelay, kNone, kDemoRuntimeError, 200},
      {"NOCALL.EXE", kNoDelayCall, kNone, kDemoRuntimeError, 200},
      {"CRTEXIT.EXE", kExitThroughCrt, kNone, kDemoRuntimeError, 200},
      {"CALLSDIV.EX$", kCallsDelay, kDivisor65535, kOwnLine, 0},  // runs as CALLSDIV.EXE
      {"NOCALDIV.EXE", kNoDelayCall, kDivisor65535, kOwnLine, 0},
      {"CALLSDLY.EXE", kCallsDelay, kDelayRoutine, kOwnLine, 0},
      {"CRTEXDLY.EXE", kExitThroughCrt, kDelayRoutine, kOwnLine, 255},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    Bytes exe = Demo(c.variant);
    if (c.repair == kDivisor65535) exe = WithDivisor(exe, 65535);
    if (c.repair == kDelayRoutine) exe = proofs::WithSlowerLoopRepair(exe);
    files.push_back(dir_.Write(c.name, exe));
  }
  const std::vector<fixtures::DosboxRun> runs = RunProofs(files);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].name) + ": " + Describe(runs[i]));
    EXPECT_EQ(runs[i].output, cases[i].printed);
    EXPECT_TRUE(runs[i].ended);
    EXPECT_EQ(runs[i].exitCode, cases[i].exitCode);
  }
}

// A program that waits for input is ended after the time limit, and what it
// printed before is kept.
TEST_F(DemoUnderDosbox, ProgramWaitingForAKeyIsEndedAfterTheTimeLimit) {
  const std::string file = dir_.Write("WAITKEY.EXE", WithDivisor(Demo(kWaitsForKey), 65535));
  fixtures::DosboxOptions options;
  options.timeoutSeconds = 3;
  const fixtures::DosboxRun run = fixtures::RunInDosbox(file, options);
  SCOPED_TRACE(Describe(run));
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.ended);
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_EQ(run.output, kOwnLine);
  EXPECT_GE(run.seconds, options.timeoutSeconds);
}

// The Borland Pascal 7 programs of the corpus with the stock calibration,
// whether they call Delay or not, stop with runtime error 200 at the DIV of
// the calibration.
TEST(CorpusUnderDosbox, StockBorlandPascal7ProgramsStopWithRuntimeError200) {
  const std::string corpus = VELTRON_CORPUS_DIR;
  std::vector<std::string> files;
  for (const char* folder : {"/dos/bp7-crt-delay-called", "/dos/bp7-crt-delay-not-called"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(corpus + folder, ec))
      if (e.is_regular_file()) files.push_back(e.path().string());
  }
  if (files.empty()) {
    GTEST_SKIP() << "no Borland Pascal 7 programs in " << corpus << "/dos/bp7-crt-delay-called or " << corpus
                 << "/dos/bp7-crt-delay-not-called";
  }
  if (fixtures::FindOnPath("dosbox").empty()) GTEST_SKIP() << "dosbox is not installed";
  std::sort(files.begin(), files.end());
  const std::vector<fixtures::DosboxRun> runs = RunProofs(files);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i] + ": " + Describe(runs[i]));
    EXPECT_TRUE(std::regex_search(runs[i].output, kStockRuntimeError));
    EXPECT_TRUE(runs[i].ended);
    EXPECT_EQ(runs[i].exitCode, 200);
  }
}

}  // namespace
