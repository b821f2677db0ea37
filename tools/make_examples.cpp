// Writes the bundled examples/ folder from the fixture builder.
#include <cstdio>
#include <string>

#include "fixtures/examples.h"

// Stops with 1 at the first file that cannot be opened, leaving earlier ones written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  // Emptiness is tested first because back() is undefined on an empty string.
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const fixtures::Example& example : fixtures::AllExamples()) {
    const std::string path = folder + example.name;
    // Binary mode keeps Windows from translating newline bytes; fopen won't create a missing
    // folder.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    std::fwrite(example.bytes.data(), 1, example.bytes.size(), out);
    std::fclose(out);
  }
  return 0;
}
