// The capture: the output caught in a buffer in place of standard output.
#include "console/console.h"
#include "console/console_state.h"

#include <string>

namespace veltron {

using namespace console_detail;

// --- capture -------------------------------------------------------------------

void StartOutputCapture() {
  // A second start must not save again: it would record the forced redirected flag as the value to
  // restore, and the console would stay redirected after the stop.
  if (console.capturing) return;
  console.capturing = true;
  console.redirectedBeforeCapture = console.redirected;
  console.redirected = true;
  console.columnBeforeCapture = console.column;
  console.rowBeforeCapture = console.row;
  console.captureBuffer.clear();
}

void StopOutputCapture() {
  if (!console.capturing) return;
  console.capturing = false;
  console.redirected = console.redirectedBeforeCapture;
  // Captured text has moved the column and row in the meantime, while the screen's real cursor has
  // not moved.
  console.column = console.columnBeforeCapture;
  console.row = console.rowBeforeCapture;
  console.captureBuffer.clear();
}

bool OutputCaptured() { return console.capturing; }

std::string TakeCapturedOutput() {
  std::string out;
  // The swap empties the buffer but leaves the capture running, so the next take returns only
  // later text.
  out.swap(console.captureBuffer);
  return out;
}

void WriteUncaptured(std::string_view bytes) { EmitUncaptured(bytes); }

}  // namespace veltron
