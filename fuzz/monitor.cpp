// The file monitor over a file, the keys from the input: byte 0 is the
// number n of key bytes, bytes 1 to n the keys, the rest the file. The
// monitor opens on the program as the report leaves it, in the unassemble
// view at its entry point.
#include <span>

#include "driver/run.h"
#include "harness.h"
#include "monitor/monitor.h"
#include "target/open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const veltron::fuzz::KeyedInput input = veltron::fuzz::SplitKeys(std::span<const uint8_t>(data, size));
  veltron::fuzz::RunWithKeys(input.keys, [&] {
    veltron::RunOptions options;
    options.offerPatch = false;
    veltron::RunContext run(options);
    veltron::FileWork work;
    veltron::fuzz::AnalyseBytes(input.file, options, work);
    veltron::ProgramSession& file = *work.file;
    const veltron::TargetValues& target = file.target();
    const int32_t entry =
        target.ExeKind == veltron::kKindDos ? target.dosEntryAddress : file.exam().tables.entryFileAddress;
    veltron::FileMonitor(run.monitor, file.program(), file.exam().tables, 'U', entry);
  });
  return 0;
}
