// The unpacked program of the open target, when it is a packed DOS program
// we can unpack: read from the target's bytes and unpacked in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exe/unpack.h"

namespace veltron {

// Whether the open target carries the mark of a packer we can unpack.
bool IsUnpackableTarget();

// Unpacks the open target (its load image as the DOS header gives it; what
// lies beyond, such as overlay data, is not part of the program the packer's
// loader builds). Answers the result; the target's position is unchanged.
UnpackResult UnpackOpenTarget();

// The unpacked program as a plain MZ file; empty when the open target could
// not be unpacked, with error saying why.
std::vector<uint8_t> UnpackedTargetFile(UnpackError& error);

// Opens the unpacked program of the open packed target as the target, held
// in memory, under the file's name (so that a repair writes its copy beside
// the file, with the file's attributes, and replaces the file); its
// target.unpackedFrom names the packer. Answers 0; otherwise the file stays
// the target and problem holds the text to show.
int OpenUnpackedProgram(std::string& problem);

// Reopens the packed file when its unpacked program is the target.
void ReturnToPackedFile();

// While the unpacked program is the target: the data the packed file holds
// behind its load image (overlay data, as COPY /B GAME.EXE+GAME.OVR leaves
// it), as an offset in the packed file and a size (0: none), and the packed
// file's size. A copy of the unpacked program carries that data behind its
// own image, where a program that finds it from its header still finds it.
struct PackedFileTail {
  int64_t start = 0;
  int64_t size = 0;
  int64_t fileSize = 0;
};
PackedFileTail TailOfPackedFile();

}  // namespace veltron
