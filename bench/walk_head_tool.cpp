// The least a report of a tree can do: a walk that opens every regular
// file, looks at its size, reads its first 4 KB and closes it, with the
// files shared out to N threads. The yardstick of bench/tree_report.sh.
//   walk_head_tool THREADS FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex mutex;
std::condition_variable ready;
std::deque<std::string> queue;
bool walked = false;
std::atomic<long> files{0};
std::atomic<long> bytes{0};

void Walk(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return;
  std::vector<std::string> folders;
  while (const dirent* item = ::readdir(handle)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (item->d_type == DT_DIR) {
      folders.push_back(path);
    } else if (item->d_type == DT_REG) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(path);
      }
      ready.notify_one();
    }
  }
  ::closedir(handle);
  for (const std::string& folder : folders) Walk(folder);
}

void Read() {
  char buffer[4096];
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [] { return walked || !queue.empty(); });
      if (queue.empty()) return;
      path = std::move(queue.front());
      queue.pop_front();
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
      if (n > 0) bytes += n;
      ++files;
    }
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: walk_head_tool THREADS FOLDER\n");
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[1]));
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(Read);
  Walk(argv[2]);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    walked = true;
  }
  ready.notify_all();
  for (std::thread& t : pool) t.join();
  std::printf("%ld files, %ld bytes read\n", files.load(), bytes.load());
  return 0;
}
