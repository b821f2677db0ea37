/*
 * Builds each message as one complete line, then either appends it to a process-wide buffer or
 * writes it unbuffered to standard error after flushing standard output.
 */
#include "console/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"

namespace veltron {

namespace {

constexpr std::string_view kProgramPrefix = "veltron: ";

bool capturing = false;
std::string captured;

void WriteAllToError(const std::string& text) {
  const char* data = text.data();
  size_t size = text.size();
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0) {
      // An interrupted write is tried again; after another error the rest of the line is dropped
      // silently.
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void WriteDiagnostic(std::string_view text) {
  std::string line(kProgramPrefix);
  // The cast keeps bytes from 80h up, negative where char is signed, from counting as control
  // characters.
  for (char c : text) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  WriteErrorLine(line);
}

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  if (capturing) {
    captured += line;
    return;
  }
  FlushOutput();
  WriteAllToError(line);
}


void CaptureDiagnostics(bool capture) {
  // Switching either way empties the buffer, so take the text before turning capture off.
  capturing = capture;
  captured.clear();
}

std::string TakeDiagnostics() {
  std::string out;
  out.swap(captured);
  return out;
}

}  // namespace veltron
