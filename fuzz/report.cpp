// One file's report made in process on the fuzzer's bytes: the program
// opened from memory and analysed (a packed one unpacked), the report line
// written into a recording, its JSON line built, and the advised repair
// planned and applied to a copy in memory.
#include <span>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veltron::RunOptions options;
  options.neCallListing = true;
  options.neRelocDetails = true;
  veltron::fuzz::ReportBytes(std::span<const uint8_t>(data, size), options);
  return 0;
}
