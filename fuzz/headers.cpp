// The header analyses and views (DOS, NE, PE, the NE relocation and call
// listings) as the report and the monitor's header view show them. Byte 0
// chooses the options:
//   bit 0 /H    bit 1 /V:N    bit 2 /V:N2   bit 3 /V:S
//   bit 4 /X    bit 5 /DEB    bit 6 /BRUTE  bit 7 /DPMI
// the rest is split as every keyed input: a count byte, the keys, the file.
#include <span>

#include "driver/run.h"
#include "exe/exthdr.h"
#include "harness.h"
#include "console/console_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  veltron::RunOptions options;
  options.showDosHeader = (flags & 0x01) != 0;
  options.neRelocDetails = (flags & 0x06) != 0;
  options.neCallListing = (flags & 0x04) != 0;
  options.checksumLine = (flags & 0x08) != 0;
  options.offerPatch = (flags & 0x10) == 0;
  options.debugMatches = (flags & 0x20) != 0;
  options.bruteForce = (flags & 0x40) != 0;
  options.dpmiOnly = (flags & 0x80) != 0;
  const veltron::fuzz::KeyedInput input = veltron::fuzz::SplitKeys(std::span<const uint8_t>(data + 1, size - 1));
  veltron::fuzz::RunWithKeys(input.keys, [&] {
    veltron::RunContext run(options);
    veltron::FileWork work;
    veltron::fuzz::AnalyseBytes(input.file, options, work);
    veltron::OutputFile(run, work);
    if (work.file == nullptr || work.report.openError != 0) return;
    // The header view of the kind found, as the monitor shows it.
    veltron::Examination& e = work.file->exam();
    veltron::ConsoleSink out;
    veltron::ShowExtendedKindView(e, veltron::LoadExtendedRecords(e), veltron::ViewMode::FromMonitor, out);
  });
  return 0;
}
