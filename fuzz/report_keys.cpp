// One file's whole report with the answers taken from the input: byte 0 is
// the number n of key bytes, bytes 1 to n the keys, the rest the file.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const veltron::fuzz::KeyedInput input = veltron::fuzz::SplitKeys(std::span<const uint8_t>(data, size));
  veltron::fuzz::RunProgram({"/Q"}, input.keys, input.file);
  return 0;
}
