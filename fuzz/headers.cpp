// The header analyses and views (DOS, NE, PE, the NE relocation and call
// listings) through the program's options. Byte 0 chooses the options:
//   bit 0 /H    bit 1 /V:N    bit 2 /V:N2   bit 3 /V:S (with bit 1 or 2 too)
//   bit 4 /X    bit 5 /DEB    bit 6 /BRUTE  bit 7 /DPMI
// the rest is split as every keyed input: a count byte, the keys, the file.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<std::string> options = {"/Q"};
  if (flags & 0x01) options.push_back("/H");
  std::string verbose;
  if (flags & 0x04) {
    verbose += "N2";
  } else if (flags & 0x02) {
    verbose += "N";
  }
  if (flags & 0x08) verbose += "S";
  if (!verbose.empty()) options.push_back("/V:" + verbose);
  if (flags & 0x10) options.push_back("/X");
  if (flags & 0x20) options.push_back("/DEB");
  if (flags & 0x40) options.push_back("/BRUTE");
  if (flags & 0x80) options.push_back("/DPMI");
  const veltron::fuzz::KeyedInput input = veltron::fuzz::SplitKeys(std::span<const uint8_t>(data + 1, size - 1));
  veltron::fuzz::RunProgram(options, input.keys, input.file);
  return 0;
}
