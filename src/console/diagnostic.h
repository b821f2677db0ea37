// The program's own messages about the host (a write that failed, a folder
// that cannot be found): one line each on standard error, prefixed with the
// program's name, apart from the DOS texts on standard output.
#pragma once

#include "support/files.h"  // SystemErrorText

#include <string>
#include <string_view>

namespace veltron {

// Writes "veltron: " + text and a line end to standard error (standard
// output is flushed first, so the two keep their order on a terminal).
// Control characters in the text (a file name may hold them) are written as
// "?", so that none acts on the terminal.
void WriteDiagnostic(std::string_view text);
// A line on standard error as it is, without the prefix (the hint after a
// command-line error).
void WriteErrorLine(std::string_view text);


// Test double: diagnostics go into a buffer instead of standard error.
void CaptureDiagnostics(bool capture);
std::string TakeDiagnostics();

}  // namespace veltron
