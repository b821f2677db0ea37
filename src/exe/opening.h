// What a caller shows of an opening just made: the extended-header line and
// the kind's records for a reload, and whether the monitor is to be opened
// on the program (one of unknown OEM fields).
#pragma once

#include <cstdint>

#include "exe/exthdr.h"
#include "exe/program.h"
#include "support/text_sink.h"

namespace veltron {

struct OpenedView {
  // The opening's code as the caller takes it: after a reload's view the
  // error its loading left.
  int16_t code = 0;
  ViewEnd end = ViewEnd::kBack;
};

// The program of the examination was opened with the code opened. An
// unknown OEM program asks for the monitor (except from the monitor
// itself); a reload writes the extended-header line with the kind's
// records loaded, and a kind without known header that would be noted as
// "unknown OEM" then asks for the monitor too.
OpenedView ShowOpenedProgram(Examination& examination, ViewMode mode, int16_t opened, TextSink& out);

}  // namespace veltron
