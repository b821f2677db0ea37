// The report of one file: the record its analyses fill, and the writer of
// its report line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repair/findings.h"
#include "support/files.h"

namespace veltron {

// Everything the report knows of one file (or archive member), in the
// order its line shows it.
struct FileReport {
  std::string dir;                // the folder, ending in "/"
  DirEntry entry;                 // the name shown, size, DOS date and time
  std::optional<int64_t> mtime;   // seconds since 1970 (UTC), when known
  // Archive members: the archive's name, the names of the archives inside
  // it that lead to the member, and the member's name. Empty for a file.
  std::vector<std::string> archiveChain;
  int16_t openError = 0;          // not 0: the opening failed, the line is its text
  std::string kindText;           // "MZ", "NE", "PE", ...
  std::string packerMark;         // the packer, linker or SFX mark; empty: none
  bool unpacked = false;          // the program analysed is the unpacked image
  std::string unpackProblem;      // why a marked program could not be unpacked
  std::string innerMark;          // the inner mark of a program packed twice
  bool analysed = false;          // program holds the analysis
  ProgramFindings program;
};

}  // namespace veltron
