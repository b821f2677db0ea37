// Writes packed Borland Pascal 7 programs and the same programs unpacked,
// for bench/packed_report.sh: packed_programs_tool DIR COUNT [PACKED.EXE...].
// DIR/packed/ gets COUNT programs packed LZEXE 0.90-, 0.91- and PKLITE-style
// in turn, of 4 to 64 KB unpacked; DIR/unpacked/ the programs they unpack to,
// under the same names. Packed files given after COUNT are added too.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exe/unpack.h"
#include "fixtures/exe_packers.h"
#include "fixtures/pascal_builder.h"

namespace {

bool Put(const std::string& path, const fixtures::Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

bool PutPair(const std::string& dir, const std::string& name, const fixtures::Bytes& packed) {
  const veltron::UnpackResult r = veltron::Unpack(packed);
  if (r.error != veltron::UnpackError::None) {
    std::fprintf(stderr, "packed_programs_tool: %s: %.*s\n", name.c_str(),
                 static_cast<int>(veltron::UnpackErrorText(r.error).size()), veltron::UnpackErrorText(r.error).data());
    return false;
  }
  return Put(dir + "/packed/" + name, packed) && Put(dir + "/unpacked/" + name, veltron::BuildMzFile(r.program));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: packed_programs_tool DIR COUNT [PACKED.EXE...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  if (count < 0 || count > 100000) {
    std::fprintf(stderr, "packed_programs_tool: COUNT from 0 to 100000\n");
    return 2;
  }
  std::filesystem::create_directories(dir + "/packed");
  std::filesystem::create_directories(dir + "/unpacked");
  const fixtures::PackStyle styles[] = {fixtures::PackStyle::Lzexe090, fixtures::PackStyle::Lzexe091,
                                        fixtures::PackStyle::Pklite};
  for (long i = 0; i < count; ++i) {
    fixtures::PascalOptions program;
    program.delayCalled = i % 2 == 0;
    program.extraCodeBytes = static_cast<size_t>(i % 16) * 4096;
    fixtures::PackOptions options;
    options.style = styles[i % 3];
    char name[16];
    std::snprintf(name, sizeof name, "P%05ld.EXE", i);
    if (!PutPair(dir, name, fixtures::Pack(fixtures::BuildPascalProgram(program).exe, options))) return 1;
  }
  for (int a = 3; a < argc; ++a) {
    const std::string name = std::filesystem::path(argv[a]).filename().string();
    if (!PutPair(dir, name, fixtures::ReadFile(argv[a]))) return 1;
  }
  return 0;
}
