// Reads every member of the archives named on the command line into memory
// (nested archives included) and prints how many members, faults and bytes
// it found: the archive reading alone, as a whole process, for the timing
// scripts.   archive_members [-n REPEAT] ARCHIVE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "target/archive.h"

namespace {

struct Count : veltron::ArchiveVisitor {
  unsigned long members = 0, faults = 0;
  unsigned long long bytes = 0;
  void Member(const veltron::ArchiveMember& member) override {
    ++members;
    bytes += member.bytes.size();
  }
  void Fault(const veltron::ArchiveFault&) override { ++faults; }
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  long repeat = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    repeat = std::strtol(argv[2], nullptr, 10);
    first = 3;
  }
  if (first >= argc || repeat < 1) {
    std::fprintf(stderr, "usage: archive_members [-n REPEAT] ARCHIVE...\n");
    return 2;
  }
  Count count;
  for (long pass = 0; pass < repeat; ++pass) {
    for (int i = first; i < argc; ++i) {
      if (!veltron::ReadArchiveFile(argv[i], count)) {
        std::fprintf(stderr, "archive_members: %s is no archive\n", argv[i]);
        return 1;
      }
    }
  }
  std::printf("%lu members, %lu faults, %llu bytes\n", count.members, count.faults, count.bytes);
  return 0;
}
