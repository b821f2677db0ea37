// Writes the seed folder of one fuzz target: the fixture builder's programs
// (the examples/ programs and a few NE and PE programs) and, where given,
// every file under a folder of real programs, each in the input layout the
// target reads (see the comment at the top of each target).
//
//   fuzz_seeds TARGET FOLDER [PROGRAMS]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/examples.h"
#include "fixtures/ne_builder.h"
#include "fixtures/pe_builder.h"

namespace {

using fixtures::Bytes;

constexpr uintmax_t kLargestProgram = 1u << 20;
constexpr size_t kDisasmBytes = 4096;

struct Program {
  std::string name;
  Bytes bytes;
  bool builder;  // made here, small: worth several key sequences
};

std::vector<Program> BuilderPrograms() {
  std::vector<Program> list;
  for (fixtures::Example& example : fixtures::AllExamples()) list.push_back({example.name, std::move(example.bytes), true});
  fixtures::Bp7NeOptions dpmi;
  list.push_back({"NE-DPMI.EXE", fixtures::Bp7NeProgram(dpmi), true});
  fixtures::Bp7NeOptions windows;
  windows.targetOs = 2;
  windows.movableReferences = true;
  list.push_back({"NE-WIN.EXE", fixtures::Bp7NeProgram(windows), true});
  list.push_back({"PE.EXE", fixtures::Build(fixtures::PeProgram{}), true});
  return list;
}

void AddFolder(const std::filesystem::path& root, std::vector<Program>& list) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file() || entry.file_size() > kLargestProgram) continue;
    if (entry.path().extension() == ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = entry.path().lexically_relative(root).string();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    list.push_back({name, std::move(bytes), false});
  }
}

Bytes Keyed(const std::string& keys, const Bytes& file) {
  Bytes out;
  out.push_back(static_cast<uint8_t>(keys.size()));
  out.insert(out.end(), keys.begin(), keys.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

// The code after the DOS header, as far as the header says where it ends.
Bytes CodeOf(const Bytes& file) {
  size_t start = 0;
  if (file.size() >= 10 && file[0] == 'M' && file[1] == 'Z') start = (file[8] | file[9] << 8) * 16u;
  if (start >= file.size()) start = 0;
  const size_t end = std::min(file.size(), start + kDisasmBytes);
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(end));
}

bool Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: fuzz_seeds TARGET FOLDER [PROGRAMS]\n");
    return 2;
  }
  const std::string target = argv[1];
  const std::filesystem::path folder = argv[2];
  std::filesystem::create_directories(folder);
  std::vector<Program> programs = BuilderPrograms();
  if (argc == 4) AddFolder(argv[3], programs);

  // Key sequences: the report's questions (no, yes, the monitor) and the
  // monitor's commands (views, goto, search, patch, load, quit).
  const std::vector<std::string> reportKeys = {"", "N", "YN", "YYN", "MQN"};
  const std::vector<std::string> monitorKeys = {"Q", "UQ", "EXQ", "AD\x1b[6~\x1b[5~Q", "G100\nTQ",
                                                "S4D,5A\nQ", "#0:0\nQ", "P", "L\nQ", "MOQ"};
  const std::vector<std::string> headerKeys = {"", " A", " N", " F"};
  const std::vector<uint8_t> headerFlags = {0x01, 0x03, 0x0F, 0x15};

  int written = 0;
  for (const Program& program : programs) {
    std::vector<Bytes> seeds;
    if (target == "report") {
      seeds.push_back(program.bytes);
    } else if (target == "report_keys") {
      for (const std::string& keys : reportKeys) {
        seeds.push_back(Keyed(keys, program.bytes));
        if (!program.builder) break;
      }
    } else if (target == "monitor") {
      for (const std::string& keys : monitorKeys) {
        seeds.push_back(Keyed(keys, program.bytes));
        if (!program.builder) break;
      }
    } else if (target == "headers") {
      for (size_t i = 0; i < headerFlags.size(); ++i) {
        Bytes seed = {headerFlags[i]};
        const Bytes rest = Keyed(headerKeys[i], program.bytes);
        seed.insert(seed.end(), rest.begin(), rest.end());
        seeds.push_back(seed);
        if (!program.builder) break;
      }
    } else if (target == "disasm") {
      for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
        Bytes seed = {mode, 0, 0, 0, 0};
        const Bytes code = CodeOf(program.bytes);
        seed.insert(seed.end(), code.begin(), code.end());
        seeds.push_back(seed);
      }
    } else {
      std::fprintf(stderr, "fuzz_seeds: unknown target %s\n", target.c_str());
      return 2;
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
      const std::filesystem::path path = folder / (program.name + "-" + std::to_string(i));
      if (!Write(path, seeds[i])) {
        std::perror(path.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%d seeds in %s\n", written, folder.c_str());
  return 0;
}
