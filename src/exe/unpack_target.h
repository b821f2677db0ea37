// The unpacked program of a packed DOS program we can unpack: read from the
// program's bytes and unpacked in memory, and opened as a second Program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/program.h"
#include "exe/unpack.h"

namespace veltron {

// Whether the program carries the mark of a packer we can unpack.
bool IsUnpackable(const Program& program);

// Unpacks the program (its load image as the DOS header gives it; what
// lies beyond, such as overlay data, is not part of the program the
// packer's loader builds).
UnpackResult UnpackProgram(const Program& program, UnpackWorkspace* workspace = nullptr);

// The unpacked program as a plain MZ file; empty when the program could
// not be unpacked, with error saying why.
std::vector<uint8_t> UnpackedProgramFile(const Program& program, UnpackError& error,
                                         UnpackWorkspace* workspace = nullptr);

// Opens the unpacked program of the packed one, held in memory, under the
// packed file's name (so that a repair writes its copy beside the file,
// with the file's attributes, and replaces the file); its
// target.unpackedFrom names the packer and its packedTail says what the
// packed file holds behind its load image. Answers 0; otherwise problem
// holds the text to show.
int OpenUnpackedProgram(const Program& packed, Program& unpacked, std::string& problem,
                        UnpackWorkspace* workspace = nullptr);

}  // namespace veltron
