#include "exe/opening.h"

namespace veltron {

OpenedView ShowOpenedProgram(Examination& e, ViewMode mode, int16_t opened, TextSink& out) {
  OpenedView view{opened, ViewEnd::kBack};
  switch (e.program->opened) {
    case ExtendedFinding::None:
      break;
    case ExtendedFinding::UnknownOem:
      if (mode != ViewMode::FromMonitor) view.end = ViewEnd::kOpenMonitor;
      break;
    case ExtendedFinding::Kind:
      if (mode == ViewMode::Quiet) break;
      // Only a kind's view loads records, and its error is the opening's then.
      view.end = ShowExtendedKindView(e, LoadExtendedRecords(e), mode, out);
      view.code = e.reader.error;
      break;
  }
  return view;
}

}  // namespace veltron
