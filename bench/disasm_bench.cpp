// DisassembleInstruction over a megabyte of real 16-bit code (the load
// images of the DOS programs of the corpus, read at run time and repeated
// to fill the megabyte) and over a megabyte of random bytes, listed from
// start to end as the monitor lists them; instructions per second.
//
//   disasm_bench [benchmark options]
//   disasm_bench --write-inputs DIR   writes the bytes as DIR/code16.bin and
//                                     DIR/random.bin for the comparison with
//                                     objdump (bench/disasm_vs_objdump.sh), and
//                                     4 MiB of the real code as DIR/code16-4m.bin
//                                     for the whole-process comparison with the
//                                     other disassemblers (bench/disasm_vs_peers.sh)
//
// The corpus is looked for in $VELTRON_CORPUS_DIR, else in ../shared/corpus
// beside the source tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "disasm/disasm.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t megabyte = 1 << 20;

fs::path CorpusDir() {
  if (const char* dir = std::getenv("VELTRON_CORPUS_DIR")) return dir;
  const fs::path besideSources = fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "corpus";
  if (fs::is_directory(besideSources)) return besideSources;
  return fs::path("..") / "shared" / "corpus";
}

// The load images of the corpus's DOS programs that are not packed,
// repeated to fill size bytes.
std::vector<uint8_t> RealCode16(size_t size) {
  std::vector<uint8_t> code;
  const fs::path dir = CorpusDir() / "dos";
  if (!fs::is_directory(dir)) return code;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string folder = file.parent_path().filename().string();
    if (folder == "pklite" || folder == "upx" || folder == "sfx" || folder.rfind("lzexe", 0) == 0) continue;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 32 || bytes[0] != 'M' || bytes[1] != 'Z') continue;
    const size_t header = static_cast<size_t>(bytes[8] | bytes[9] << 8) * 16;
    if (header >= bytes.size()) continue;
    code.insert(code.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end());
  }
  if (code.empty()) return code;
  const size_t once = code.size();
  while (code.size() < size) {
    const size_t more = std::min(once, size - code.size());
    code.insert(code.end(), code.begin(), code.begin() + static_cast<std::ptrdiff_t>(more));
  }
  code.resize(size);
  return code;
}

std::vector<uint8_t> RandomBytes() {
  std::mt19937 rng(1996);
  std::vector<uint8_t> bytes(megabyte);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

const std::vector<uint8_t>& Code16() {
  static const std::vector<uint8_t> bytes = RealCode16(megabyte);
  return bytes;
}

const std::vector<uint8_t>& Random() {
  static const std::vector<uint8_t> bytes = RandomBytes();
  return bytes;
}

// Lists the bytes from start to end; gives the number of instructions.
size_t ListAll(const std::vector<uint8_t>& bytes, veltron::DisasmOptions options) {
  veltron::DisasmLine line;
  size_t count = 0;
  for (size_t position = 0; position < bytes.size();) {
    size_t length = 0;
    veltron::DisassembleInstruction(static_cast<uint32_t>(position), bytes, position, options, line, length);
    benchmark::DoNotOptimize(line.text.data());
    position += length;
    ++count;
  }
  return count;
}

void Run(benchmark::State& state, const std::vector<uint8_t>& bytes, veltron::DisasmOptions options) {
  if (bytes.empty()) {
    state.SkipWithError("no DOS programs in the corpus");
    return;
  }
  size_t instructions = 0;
  for (auto _ : state) instructions += ListAll(bytes, options);
  state.SetItemsProcessed(static_cast<int64_t>(instructions));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["instructions"] = static_cast<double>(instructions / state.iterations());
}

void BM_RealCode16(benchmark::State& state) { Run(state, Code16(), veltron::disasmCode16Options); }
void BM_RandomBytes16(benchmark::State& state) { Run(state, Random(), veltron::disasmCode16Options); }
void BM_RandomBytes32(benchmark::State& state) { Run(state, Random(), veltron::disasmCode32Options); }

BENCHMARK(BM_RealCode16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomBytes16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomBytes32)->Unit(benchmark::kMillisecond);

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0) {
    if (Code16().empty()) {
      std::cerr << "no DOS programs in " << CorpusDir() << "\n";
      return 1;
    }
    const fs::path dir = argv[2];
    return WriteFile(dir / "code16.bin", Code16()) && WriteFile(dir / "random.bin", Random()) &&
                   WriteFile(dir / "code16-4m.bin", RealCode16(4 * megabyte))
               ? 0
               : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
