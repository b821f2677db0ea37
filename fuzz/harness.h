// What the fuzz targets share: the split of a keyed input, the report of
// the fuzzer's bytes made in process (the program opened from memory, its
// analysis, the report's writers into a recording, the repair planned and
// applied to a copy in memory), and a run of the interactive parts (the
// monitor, the repair dialogue) with keys from the input through the
// memory console, ExitProgram turned into a return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "driver/file_work.h"
#include "driver/options.h"

namespace veltron::fuzz {

// An input that carries keys: byte 0 is the number n of key bytes, bytes 1
// to n are the keys (fewer when the input ends sooner), the rest is the file.
struct KeyedInput {
  std::string keys;
  std::span<const uint8_t> file;
};
KeyedInput SplitKeys(std::span<const uint8_t> input);

// The bytes opened and analysed as the report analyses a file (FUZZ.EXE in
// the private folder, which is never written here), with the options given.
void AnalyseBytes(std::span<const uint8_t> file, const RunOptions& options, FileWork& work);

// The report of the bytes: analysed, written into a recording (with the
// NE listings and the relocation details), turned into its JSON line, and
// the advised repair planned and applied to a copy in memory.
void ReportBytes(std::span<const uint8_t> file, const RunOptions& options);

// Runs body with the memory console on the keys (a "/" becomes "_", so that
// a typed file name stays inside the private folder) and ExitProgram turned
// into a return; whatever body wrote into the private folder is removed
// afterwards. Answers the exit code (0 when body returned). With
// VELTRON_FUZZ_SHOW set, the output and the code go to standard error.
int RunWithKeys(std::string_view keys, const std::function<void()>& body);

// The private folder, where an interactive run may write its copies.
const std::string& Folder();

}  // namespace veltron::fuzz
