// One file's whole report with fixed answers: the input is the file; every
// question is answered "N" and the input ends after a few of them.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veltron::fuzz::RunProgram({"/Q"}, "NNNNNNNN", std::span<const uint8_t>(data, size));
  return 0;
}
