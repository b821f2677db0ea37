// Writes a Borland Pascal 7 program of about the given size for the
// whole-process benchmarks: pascal_program_tool FILE KILOBYTES. The stock
// CRT unit (calling Delay) sits behind units of other code.
#include <cstdio>
#include <cstdlib>

#include "fixtures/pascal_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pascal_program_tool FILE KILOBYTES\n");
    return 2;
  }
  const long kilobytes = std::strtol(argv[2], nullptr, 10);
  if (kilobytes < 4 || kilobytes > 1000) {
    std::fprintf(stderr, "pascal_program_tool: KILOBYTES from 4 to 1000\n");
    return 2;
  }
  fixtures::PascalOptions options;
  const size_t base = fixtures::PascalExe(options).size();
  const size_t wanted = static_cast<size_t>(kilobytes) * 1024;
  options.extraCodeBytes = wanted > base ? wanted - base : 0;
  const fixtures::Bytes bytes = fixtures::PascalExe(options);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return 0;
}
