// Writes a corpus of mixed executables for the whole-process benchmarks:
// make_corpus_tool FOLDER COUNT. Files are spread over subfolders of 500.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/examples.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_corpus_tool FOLDER COUNT\n");
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::vector<fixtures::Example> kinds = fixtures::AllExamples();
  mkdir(folder.c_str(), 0755);
  for (long i = 0; i < count; ++i) {
    const std::string sub = folder + "d" + std::to_string(i / 500) + "/";
    if (i % 500 == 0) mkdir(sub.c_str(), 0755);
    const fixtures::Example& kind = kinds[static_cast<size_t>(i) % kinds.size()];
    // Every file a little different, so nothing is cached by content.
    fixtures::Bytes bytes = kind.bytes;
    bytes.push_back(static_cast<uint8_t>(i));
    const std::string path = sub + "F" + std::to_string(i) + ".EXE";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  return 0;
}
