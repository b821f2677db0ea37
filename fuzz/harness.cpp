#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "driver/select.h"
#include "driver/startup.h"
#include "monitor/commands.h"
#include "support/console.h"
#include "support/files.h"
#include "target/target.h"

namespace veltron::fuzz {

namespace {

constexpr char kFileName[] = "FUZZ.EXE";

// Thrown by the exit hook in place of ending the process.
struct ProgramEnded {
  int code;
};

[[noreturn]] void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

std::string folder;
std::string lastOutput;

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

void WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("veltron fuzz: open");
    std::abort();
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::perror("veltron fuzz: write");
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

KeyedInput SplitKeys(std::span<const uint8_t> input) {
  KeyedInput result;
  if (input.empty()) return result;
  const size_t count = std::min<size_t>(input[0], input.size() - 1);
  result.keys.assign(reinterpret_cast<const char*>(input.data() + 1), count);
  result.file = input.subspan(1 + count);
  return result;
}

int RunProgram(const std::vector<std::string>& options, std::string_view keys, std::span<const uint8_t> file) {
  const std::string& dir = Folder();
  RemoveFolderContents();
  const std::string path = dir + "/" + kFileName;
  WriteFile(path, file);

  std::string safeKeys(keys);
  for (char& c : safeKeys) {
    if (c == '/') c = '_';
  }
  std::vector<std::string> arguments = options;
  arguments.push_back(path);

  const std::set<int> before = OpenDescriptors();
  // What the program keeps from one file to the next starts as in a new
  // process.
  ErrorCode = 0;
  selection = SelectionState{};
  lastSearchText.clear();
  StartMemoryConsole(true, safeKeys);
  int code;
  try {
    code = RunMain(arguments);
  } catch (const ProgramEnded& ended) {
    code = ended.code;
  }
  lastOutput = TakeMemoryOutput();
  // For a look at what one input does: VELTRON_FUZZ_SHOW=1 fuzz_report FILE
  static const bool show = std::getenv("VELTRON_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "%s[exit code %d]\n", lastOutput.c_str(), code);
  CloseTarget();
  ReleaseListedFolder();
  // A run that ends inside a write leaves its descriptors open, as the real
  // program would at its end.
  for (int fd : OpenDescriptors()) {
    if (before.count(fd) == 0) ::close(fd);
  }
  RemoveFolderContents();
  return code;
}

const std::string& LastOutput() { return lastOutput; }

}  // namespace veltron::fuzz
