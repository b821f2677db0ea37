// Every real executable in the shared corpus gets a report line, and none
// of them, however broken, stops the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "fixtures/run_binary.h"

namespace {

namespace fs = std::filesystem;

std::string CorpusDir() { return VELTRON_CORPUS_DIR; }

// The report line of every file below the corpus, by file name.
std::map<std::string, std::string> ReportAll() {
  std::map<std::string, std::string> lines;
  // "*." matches the names without a dot, as on DOS.
  for (const char* mask : {"*.exe", "*.dll", "*.fon", "*.ex", "*."}) {
    const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", "/X", "/S", CorpusDir() + "/" + mask});
    EXPECT_EQ(r.exitCode, 0) << mask << "\n" << r.output << r.errors;
    size_t start = 0;
    while (start < r.output.size()) {
      const size_t end = r.output.find('\n', start);
      const std::string line = r.output.substr(start, end - start);
      start = end == std::string::npos ? r.output.size() : end + 1;
      if (line.empty() || line.rfind("Path: ", 0) == 0 || line[0] == ' ' || line.rfind("sorry, file", 0) == 0) continue;
      const std::string name = line.substr(0, line.find(' '));
      lines[name] = line;
    }
  }
  return lines;
}

TEST(Corpus, EveryFileGetsASensibleLine) {
  if (!fs::is_directory(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir();
  const auto lines = ReportAll();
  // What the folder says about its files, and what their line must show.
  const std::pair<const char*, const char*> expectations[] = {
      {"le-lx/GCC.EXE", " LX"},      {"le-lx/SMP1.EXE", " LX"},       {"le-lx/cdogs.exe", " LE"},
      {"ne/bp7-dpmi/LIC14.EXE", " NE"}, {"ne/bp7-windows/pjam6.exe", " NE"}, {"ne/other/SMP7.EXE", " NE"},
      {"ne/other/DLL16BIT.DLL", " NE"}, {"ne/other/vgasys.fon", " NE"},   {"ne/stub-past-end/calc.exe", " NE"},   {"pe/BRYLY2.exe", " PE"},
      {"pe/t32.exe", " PE"},         {"pe/SMACKW32.DLL", " PE"},      {"dos/pklite/PCX2RAW.EXE", " MZ PKLITE V1."},
      {"dos/pklite/SOSTOOL.EXE", " MZ PKLITE V1."}, {"dos/sfx/lha213_sfx.exe", " MZ LHarc V2.1"},
      {"dos/turbo-c/KEY1.EXE", " MZ Tlink V"},      {"dos/microsoft-c/KTTR.EXE", " MZ"},
  };
  for (const auto& [file, mark] : expectations) {
    const std::string name = fs::path(file).filename().string();
    ASSERT_TRUE(lines.count(name)) << name;
    EXPECT_NE(lines.at(name).find(mark), std::string::npos) << lines.at(name);
  }
  // Every regular file of the corpus is listed, with a kind or an error text.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(CorpusDir())) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(lines.count(name)) << "no line for " << entry.path();
  }
  EXPECT_GT(files, 40u);
}

}  // namespace
