// The real DOS programs of the shared corpus: every program of a folder gets
// the compiler text and the CRT findings that its folder's name says.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "fixtures/exe_builder.h"
#include "fixtures/run_binary.h"

namespace {

namespace fs = std::filesystem;

const std::string kDosCorpus = std::string(VELTRON_CORPUS_DIR) + "/dos/";

// Each file's report: the rest of its line behind the date and time, and the
// lines that follow it up to the next file.
std::map<std::string, std::string> ReportFolder(const std::string& folder) {
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", kDosCorpus + folder + "/*.*"});
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  std::map<std::string, std::string> reports;
  const std::regex line(R"((\S+) +[0-9.]+ \d\d\.\d\d\.\d\d \d\d:\d\d:\d\d (.*))");
  std::string current;
  size_t start = 0;
  while (start < r.output.size()) {
    const size_t end = r.output.find('\n', start);
    const std::string text = r.output.substr(start, end - start);
    start = end == std::string::npos ? r.output.size() : end + 1;
    std::smatch m;
    if (std::regex_match(text, m, line)) {
      current = m[1].str();
      reports[current] = m[2].str() + "\n";
    } else if (!current.empty()) {
      reports[current] += text + "\n";
    }
  }
  return reports;
}

std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kDosCorpus + folder)) names.push_back(entry.path().filename().string());
  return names;
}

const char kPrediction55[] = " Overflow on Pentium II/III/Athlon will occur with 266 MHz, K6-2: 525 MHz\n\n";

TEST(CorpusPascal, EachFolderGetsWhatItsNameSays) {
  if (!fs::is_directory(kDosCorpus)) GTEST_SKIP() << "no corpus at " << kDosCorpus;
  const std::string called = std::string("MZ BP 7.0\n Original CRT, Programm uses Delay-Function, Divisor at 0054:    55\n") +
                             kPrediction55;
  const std::string notCalled =
      std::string("MZ BP 7.0\n Original CRT, No Call to Delay function detected, Divisor at 0054:    55\n") +
      kPrediction55;
  const std::pair<const char*, std::string> folders[] = {
      {"bp7-crt-delay-called", called},
      {"bp7-crt-delay-not-called", notCalled},
      // Both hold the replacement unit's calibration instead of the stock one.
      {"bp7-crt-nonstock", "MZ BP 7.0 Zep-CRT\n"},
      {"bp7-no-crt", "MZ BP 7.0, No CRT\n"},
      {"tp4", "MZ TP 4.0\n"},
      {"tp5", "MZ TP 5.x\n"},
      {"tp6", "MZ TP 6.0\n"},
  };
  size_t checked = 0;
  for (const auto& [folder, expected] : folders) {
    if (!fs::is_directory(kDosCorpus + folder)) continue;
    const auto reports = ReportFolder(folder);
    for (const std::string& name : FilesOf(folder)) {
      ASSERT_TRUE(reports.count(name)) << folder << "/" << name;
      EXPECT_EQ(reports.at(name), expected) << folder << "/" << name;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(CorpusPascal, CProgramsShowTheirLinkerOrStartUp) {
  if (!fs::is_directory(kDosCorpus)) GTEST_SKIP() << "no corpus at " << kDosCorpus;
  if (fs::is_directory(kDosCorpus + "turbo-c")) {
    // Their headers carry Borland's linker mark, so the linker is named.
    const auto reports = ReportFolder("turbo-c");
    for (const std::string& name : FilesOf("turbo-c")) {
      ASSERT_TRUE(reports.count(name)) << name;
      EXPECT_TRUE(std::regex_match(reports.at(name), std::regex("MZ Tlink V\\d\\.\\d\n"))) << name << ": " << reports.at(name);
    }
  }
  if (fs::is_directory(kDosCorpus + "microsoft-c")) {
    // "  MS C" when the load image starts with the start-up; an image packed
    // by EXEPACK (no header mark) starts with packed data instead.
    const auto reports = ReportFolder("microsoft-c");
    const fixtures::Bytes startUp = {0xB4, 0x30, 0xCD, 0x21, 0x3C, 0x02, 0x73, 0x05, 0x33, 0xC0};
    for (const std::string& name : FilesOf("microsoft-c")) {
      const fixtures::Bytes file = fixtures::ReadFile(kDosCorpus + "microsoft-c/" + name);
      ASSERT_GE(file.size(), 64u);
      const size_t image = static_cast<size_t>(file[8] | (file[9] << 8)) * 16;
      const bool hasStartUp = file.size() >= image + startUp.size() &&
                              std::equal(startUp.begin(), startUp.end(), file.begin() + static_cast<std::ptrdiff_t>(image));
      ASSERT_TRUE(reports.count(name)) << name;
      EXPECT_EQ(reports.at(name), hasStartUp ? "MZ  MS C\n" : "MZ no TP/BP\n") << name;
    }
  }
}

}  // namespace
