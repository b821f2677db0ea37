// The whole program inside a libFuzzer target: the input written as a file
// in a private folder, the memory console for output and keys, and
// ExitProgram turned into a return, so one process runs it again and again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltron::fuzz {

// An input that carries keys: byte 0 is the number n of key bytes, bytes 1
// to n are the keys (fewer when the input ends sooner), the rest is the file.
struct KeyedInput {
  std::string keys;
  std::span<const uint8_t> file;
};
KeyedInput SplitKeys(std::span<const uint8_t> input);

// Writes file as FUZZ.EXE into the private folder and runs the program with
// options followed by the file's path, the keys as piped input (redirected
// output, no terminal). A "/" in the keys becomes "_": a typed file name
// (the monitor's L command) stays inside the folder. Everything the run
// wrote, opened or left in the folder is gone afterwards. Answers the exit
// code. With VELTRON_FUZZ_SHOW set, the output and the code go to standard
// error.
int RunProgram(const std::vector<std::string>& options, std::string_view keys, std::span<const uint8_t> file);

// The console output of the last RunProgram.
const std::string& LastOutput();

}  // namespace veltron::fuzz
