// The golden run: the real binary over every file of examples/ and of the
// shared corpus, in every output mode and through a scripted monitor
// session, compared byte for byte (standard output and exit code) with the
// captures under tests/golden/.
//
// Each file is copied alone into a fresh temporary folder with the fixed
// modification time 1 January 2000 12:00:00 UTC, and the binary runs there
// with TZ=UTC0, /Q (no clock measurement) and standard output on a pipe (no
// screen control), so the output depends on nothing but the file's bytes.
// The temporary folder's path, which the report's "Path:" line and the
// monitor's title show, is written as "$DIR/".
//
// Goldens change only when an issue asks for a change in the output. To
// capture them anew, run tools/update_goldens.sh (it sets
// VELTRON_UPDATE_GOLDEN=1, and this test then writes the files it would
// compare with).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/exe_builder.h"
#include "fixtures/run_binary.h"

namespace {

namespace fs = std::filesystem;

constexpr time_t kGoldenTime = 946728000;  // 2000-01-01 12:00:00 UTC

// The keys of the monitor session. It opens in the unassemble view at the
// entry point; control bytes are the cursor keys (Ctrl+C PgDn, Ctrl+R PgUp,
// Ctrl+W End, Ctrl+Q Home), spaces answer the pauses of the header views
// (and only redraw where no pause comes). Nothing here patches, loads or
// answers Y. When the keys run out every key reads as Esc, which ends the
// run.
constexpr char kMonitorKeys[] =
    "\x03\x12"          // unassemble: next page, previous page
    "D\x03"             // dump view at the page, 256 bytes on
    "ATA"               // logical addresses, the DOS entry point, file addresses
    "\x17\x11"          // end, start of the file
    "E   "              // DOS header view
    "X    "             // NE or PE header view
    "G100\n"            // goto a file address
    "G#1:10\n"          // goto a logical address
    "#0\n"              // an offset in the current segment
    "+10\n"             // relative to the extended header
    "OM"                // the program's own entry point, the DOS entry point
    "S4D 5A\n" "c"      // search, search again
    "S0\n"              // a search for one byte
    "U\x03\x12"         // unassemble view, next page, previous page
    "G#0:0\n\x03"       // goto in the unassemble view
    "D"                 // back to the dump
    "Q"                 // draws the dump again
    "UQ";               // the unassemble view, which Q leaves

struct Mode {
  const char* label;
  std::vector<std::string> options;
  const char* keys;
};

const std::vector<Mode>& Modes() {
  static const std::vector<Mode> modes = {
      {"report", {"/Q", "/X"}, ""},
      // Without /X: the repair dialogue starts, and the ended input (Esc)
      // leaves it before anything is written.
      {"dialogue", {"/Q"}, ""},
      {"dos header", {"/Q", "/X", "/H"}, ""},
      {"checksums", {"/Q", "/X", "/V:S"}, ""},
      {"ne calls", {"/Q", "/X", "/V:N2"}, ""},
      {"signature bytes", {"/Q", "/X", "/DEB"}, ""},
      {"monitor", {"/Q", "/X", "/MON"}, kMonitorKeys},
  };
  return modes;
}

bool Updating() {
  const char* v = std::getenv("VELTRON_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

std::string ExamplesDir() { return std::string(VELTRON_SOURCE_DIR) + "/examples"; }
std::string CorpusDir() { return VELTRON_CORPUS_DIR; }
std::string GoldenDir() { return std::string(VELTRON_SOURCE_DIR) + "/tests/golden"; }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One source file of the run: its group (golden subfolder) and its path
// relative to the group's folder.
struct Source {
  std::string group;  // "examples" or "corpus"
  std::string relative;
};

std::string SourcePath(const Source& s) {
  return (s.group == "examples" ? ExamplesDir() : CorpusDir()) + "/" + s.relative;
}
std::string GoldenPath(const Source& s) { return GoldenDir() + "/" + s.group + "/" + s.relative + ".txt"; }

// Every regular file below the folder (README.md of the corpus aside), sorted.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = fs::relative(it->path(), dir).string();
    if (relative == "README.md") continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Source> Sources(const std::string& group) {
  std::vector<Source> sources;
  for (const std::string& f : FilesBelow(group == "examples" ? ExamplesDir() : CorpusDir())) {
    sources.push_back({group, f});
  }
  return sources;
}

// Every mode over one file, as the text of its golden: per mode a header
// line with the command, the exit code and the output's length, then the
// output as it came. jobs: the -j value the runs are made with (the header
// names the command without it: the output is the same at any).
std::string Capture(const Source& source, const std::string& jobs) {
  setenv("TZ", "UTC0", 1);
  fixtures::TempDir dir;
  const std::string name = fs::path(source.relative).filename().string();
  dir.Write(name, fixtures::ReadFile(SourcePath(source)), kGoldenTime);
  // A name without a dot would get .EXE appended; a trailing dot names it as it is.
  const std::string argument = name.find('.') == std::string::npos ? name + "." : name;
  std::error_code ec;
  const std::string canonical = fs::canonical(dir.path(), ec).string() + "/";

  std::string text;
  for (const Mode& mode : Modes()) {
    std::vector<std::string> arguments = mode.options;
    arguments.push_back(argument);
    std::vector<std::string> run = {"-j", jobs};
    run.insert(run.end(), arguments.begin(), arguments.end());
    fixtures::RunResult r = fixtures::RunProgram(VELTRON_BINARY, run, mode.keys, dir.path());
    ReplaceAll(r.output, dir.path(), "$DIR/");
    if (canonical != dir.path()) ReplaceAll(r.output, canonical, "$DIR/");
    std::string command = "veltron";
    for (const std::string& a : arguments) command += " " + a;
    text += "#### " + std::string(mode.label) + ": " + command + (*mode.keys ? " (keys piped)" : "") +
            " | exit " + std::to_string(r.exitCode) + " | " + std::to_string(r.output.size()) + " bytes\n";
    text += r.output;
    text += "\n";
  }
  return text;
}

// Where the golden and the run part: the mode's header and a few lines
// around the first difference.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // The golden starts with a header, and every later one starts a line.
  const size_t later = at == 0 ? std::string::npos : expected.rfind("\n#### ", at - 1);
  const size_t header = later == std::string::npos ? 0 : later + 1;
  const std::string mode = expected.substr(header, expected.find('\n', header) - header);
  const size_t lineStart = at == 0 ? 0 : expected.rfind('\n', at - 1) + 1;
  auto excerpt = [&](const std::string& s) { return s.substr(lineStart, std::min<size_t>(400, s.size() - std::min(s.size(), lineStart))); };
  return "first difference at byte " + std::to_string(at) + " in [" + mode + "]\n--- golden:\n" + excerpt(expected) +
         "\n--- now:\n" + excerpt(actual);
}

// The golden is the same at one job and at eight.
void CheckGolden(const Source& source) {
  const std::string golden = GoldenPath(source);
  if (Updating()) {
    fs::create_directories(fs::path(golden).parent_path());
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << Capture(source, "1");
    return;
  }
  ASSERT_TRUE(fs::is_regular_file(golden)) << "no golden " << golden << " for " << SourcePath(source)
                                           << ": a new input file; capture it with tools/update_goldens.sh";
  const std::string expected = ReadWhole(golden);
  for (const char* jobs : {"1", "8"}) {
    const std::string actual = Capture(source, jobs);
    EXPECT_TRUE(expected == actual) << SourcePath(source) << " at -j " << jobs << "\n"
                                    << FirstDifference(expected, actual);
  }
}

// Every golden belongs to a file that is still there.
void CheckNoStrayGoldens(const std::string& group) {
  std::vector<std::string> wanted;
  for (const Source& s : Sources(group)) wanted.push_back(s.relative + ".txt");
  for (const std::string& g : FilesBelow(GoldenDir() + "/" + group)) {
    EXPECT_TRUE(std::find(wanted.begin(), wanted.end(), g) != wanted.end())
        << "golden " << GoldenDir() << "/" << group << "/" << g << " has no input file";
  }
}

std::string TestName(const testing::TestParamInfo<Source>& info) {
  std::string name = info.param.relative;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class GoldenExamples : public testing::TestWithParam<Source> {};
class GoldenCorpus : public testing::TestWithParam<Source> {};

TEST_P(GoldenExamples, OutputUnchanged) { CheckGolden(GetParam()); }
TEST_P(GoldenCorpus, OutputUnchanged) { CheckGolden(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, GoldenExamples, testing::ValuesIn(Sources("examples")), TestName);
INSTANTIATE_TEST_SUITE_P(Files, GoldenCorpus, testing::ValuesIn(Sources("corpus")), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenCorpus);

// Every file of examples/ and of the corpus in one folder tree: the report
// of the whole tree in each of the output modes is the same at eight jobs
// as at one, byte for byte, exit code included.
TEST(Golden, ATreeReportsTheSameAtEightJobsAsAtOne) {
  setenv("TZ", "UTC0", 1);
  fixtures::TempDir dir;
  size_t n = 0;
  for (const std::string& group : {std::string("examples"), std::string("corpus")}) {
    for (const Source& source : Sources(group)) {
      const std::string name = "D" + std::to_string(n % 7) + "/F" + std::to_string(n) + ".EXE";
      fs::create_directories(fs::path(dir.path() + name).parent_path());
      dir.Write(name, fixtures::ReadFile(SourcePath(source)), kGoldenTime);
      ++n;
    }
  }
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"/Q", "/X", "/S"}, {"/Q", "/X", "/S", "/V:N2"}, {"/Q", "/X", "/S", "/DEB"}, {"/Q", "/S", "--json"},
           {"/Q", "/S", "--no-dialog", "/BRUTE"}}) {
    std::vector<std::string> one = {"-j", "1"}, eight = {"-j", "8"};
    for (std::vector<std::string>* run : {&one, &eight}) {
      run->insert(run->end(), options.begin(), options.end());
      run->push_back(dir.path());
    }
    const fixtures::RunResult a = fixtures::RunProgram(VELTRON_BINARY, one, "", dir.path());
    const fixtures::RunResult b = fixtures::RunProgram(VELTRON_BINARY, eight, "", dir.path());
    EXPECT_EQ(a.exitCode, b.exitCode) << options.back();
    EXPECT_TRUE(a.output == b.output) << options.back() << "\n" << FirstDifference(a.output, b.output);
    EXPECT_GT(a.output.size(), 1000u) << options.back();
  }
}

TEST(Golden, ExamplesHaveNoStrayGoldens) {
  ASSERT_FALSE(Sources("examples").empty()) << "no files in " << ExamplesDir();
  CheckNoStrayGoldens("examples");
}

TEST(Golden, CorpusHasNoStrayGoldens) {
  if (!fs::is_directory(CorpusDir())) {
    GTEST_SKIP() << "no corpus at " << CorpusDir() << ": its golden run is left out";
  }
  CheckNoStrayGoldens("corpus");
}

}  // namespace
