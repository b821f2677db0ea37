// Lists a file of raw x86 code as the file monitor would, one line per
// instruction on standard output, for whole-process comparisons with other
// disassemblers (bench/disasm_vs_peers.sh):
//   disasm_list_tool [-32] FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "disasm/disasm.h"

namespace {

// Collects the lines and writes them in large blocks.
class Output {
 public:
  ~Output() { Flush(); }
  void Line(const char* text, size_t size) {
    if (used_ + size + 1 > sizeof buffer_) Flush();
    std::memcpy(buffer_ + used_, text, size);
    used_ += size;
    buffer_[used_++] = '\n';
  }
  void Flush() {
    size_t done = 0;
    while (done < used_) {
      const ssize_t n = write(STDOUT_FILENO, buffer_ + done, used_ - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  char buffer_[1 << 16];
  size_t used_ = 0;
};

bool ReadFile(const char* path, std::vector<uint8_t>& bytes) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return false;
  }
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(done);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  veltron::DisasmOptions options = veltron::disasmCode16Options;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "-32") == 0) {
    options = veltron::disasmCode32Options;
    ++arg;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: disasm_list_tool [-32] FILE\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(argv[arg], bytes)) {
    std::fprintf(stderr, "disasm_list_tool: cannot read %s\n", argv[arg]);
    return 1;
  }
  static Output out;
  veltron::DisasmLine line;
  for (size_t position = 0; position < bytes.size();) {
    size_t length = 0;
    veltron::DisassembleInstruction(static_cast<uint32_t>(position), bytes, position, options, line, length);
    out.Line(line.text.data(), line.size);
    position += length;
  }
  out.Flush();
  return 0;
}
