// One file's report as the run writes it, with the repair dialogue and the
// answers taken from the input: byte 0 is the number n of key bytes, bytes
// 1 to n the keys, the rest the file. A repaired copy is written into the
// private folder and removed afterwards.
#include <span>

#include "driver/run.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const veltron::fuzz::KeyedInput input = veltron::fuzz::SplitKeys(std::span<const uint8_t>(data, size));
  veltron::fuzz::RunWithKeys(input.keys, [&] {
    const veltron::RunOptions options;
    veltron::RunContext run(options);
    veltron::FileWork work;
    veltron::fuzz::AnalyseBytes(input.file, options, work);
    veltron::OutputFile(run, work);
  });
  return 0;
}
