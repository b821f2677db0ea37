#include "harness.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "driver/json.h"
#include "driver/report.h"
#include "repair/plan.h"
#include "console/console.h"
#include "support/text_sink.h"

namespace veltron::fuzz {

namespace {

constexpr char kFileName[] = "FUZZ.EXE";

// Thrown by the exit hook in place of ending the process.
struct ProgramEnded {
  int code;
};

[[noreturn]] void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

std::string folder;

void RemoveFolderContents() {
  DIR* handle = ::opendir(folder.c_str());
  if (handle == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(handle)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
  }
}

void RemoveFolder() {
  RemoveFolderContents();
  ::rmdir(folder.c_str());
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* handle = ::opendir("/proc/self/fd");
  if (handle == nullptr) return fds;
  const int own = ::dirfd(handle);
  while (const dirent* item = ::readdir(handle)) {
    if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
    const int fd = std::atoi(item->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(handle);
  return fds;
}

}  // namespace

const std::string& Folder() {
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veltron-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("veltron fuzz: mkdtemp");
      std::abort();
    }
    folder = pattern;
    std::atexit(RemoveFolder);
    SetExitHook(ThrowProgramEnded);
  }
  return folder;
}

KeyedInput SplitKeys(std::span<const uint8_t> input) {
  KeyedInput result;
  if (input.empty()) return result;
  const size_t count = std::min<size_t>(input[0], input.size() - 1);
  result.keys.assign(reinterpret_cast<const char*>(input.data() + 1), count);
  result.file = input.subspan(1 + count);
  return result;
}

void AnalyseBytes(std::span<const uint8_t> file, const RunOptions& options, FileWork& work) {
  work.dir = Folder() + "/";
  work.entry.name = kFileName;
  work.fullName = work.dir + kFileName;
  work.inMemory = true;
  work.memberBytes.assign(file.begin(), file.end());
  AnalysisOptions analysis;
  analysis.traceMatches = options.debugMatches;
  AnalyseFile(work, options, analysis);
}

void ReportBytes(std::span<const uint8_t> file, const RunOptions& options) {
  FileWork work;
  AnalyseBytes(file, options, work);
  const FileReport& report = work.report;
  RecordingSink out(true);
  std::string lastPath;
  if (work.shown || report.openError != 0) {
    WriteReportLine(report, work.Analysed().exam().tables, WriteOptionsOf(options, work.member), lastPath, out);
  }
  JsonReportLine(report, {"a line"});
  if (!report.analysed || !report.program.crtAnalysed) return;
  // The advised repair, applied to a copy of the analysed program's bytes.
  ProgramSession& analysed = work.Analysed();
  const RepairAdvice advice = AdviceFor(report.program.crt);
  const RepairPlan plan =
      PlanCrtRepair(analysed.exam(), report.program.crt, AdvisesDelayRepair(advice), advice.divisor);
  const ByteSource& bytes = analysed.program().bytes;
  std::vector<uint8_t> copy(static_cast<size_t>(bytes.Size()));
  bytes.Read(0, copy.data(), copy.size());
  ApplyPatches(plan, 0, copy.data(), copy.size());
}

int RunWithKeys(std::string_view keys, const std::function<void()>& body) {
  Folder();
  RemoveFolderContents();
  std::string safeKeys(keys);
  for (char& c : safeKeys) {
    if (c == '/') c = '_';
  }
  const std::set<int> before = OpenDescriptors();
  StartMemoryConsole(true, safeKeys);
  int code = 0;
  try {
    body();
  } catch (const ProgramEnded& ended) {
    code = ended.code;
  }
  const std::string output = TakeMemoryOutput();
  // For a look at what one input does: VELTRON_FUZZ_SHOW=1 fuzz_monitor FILE
  static const bool show = std::getenv("VELTRON_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "%s[exit code %d]\n", output.c_str(), code);
  // A run that ends inside a write leaves its descriptors open, as the real
  // program would at its end.
  for (int fd : OpenDescriptors()) {
    if (before.count(fd) == 0) ::close(fd);
  }
  RemoveFolderContents();
  return code;
}

}  // namespace veltron::fuzz
