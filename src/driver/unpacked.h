// The report's look inside a packed DOS program: its unpacked program opened
// as the target from memory for the analysis, and the way back to the file.
#pragma once

#include <string>

namespace veltron {

// Opens the unpacked program of the open packed target as the target, held
// in memory, under the file's name and with the file's attributes (so that a
// repair writes its copy beside the file and replaces the file). Answers 0;
// otherwise the file stays open and problem holds the text to report.
int OpenUnpackedProgram(std::string& problem);

// Reopens the packed file when the unpacked program is still the target.
void ReturnToPackedFile();

}  // namespace veltron
