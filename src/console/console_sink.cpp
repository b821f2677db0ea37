/*
 * Passes a writer's text straight to the console's free functions and keeps no text itself; only
 * the end of a report line or a direct PagePause gives the pager its turn.
 */
#include "console/console_sink.h"

#include "console/console.h"

namespace veltron {

void ConsoleSink::Text(std::string_view text) { WriteText(text); }

size_t ConsoleSink::FileText(std::string_view text, char substitute) { return WriteFileText(text, substitute); }

void ConsoleSink::DosText(std::string_view text) { WriteDosText(text); }

// The qualifier is needed: a plain EndLine() would find this member and call itself without end.
void ConsoleSink::EndLine() { veltron::EndLine(); }

void ConsoleSink::EndReportLine() {
  veltron::EndLine();
  PagePause();
}

void ConsoleSink::PagePause() {
  if (pager_ == nullptr) return;
  switch (pager_->Pause()) {
    case Pager::Answer::kGoOn: break;
    // ExitProgram does not return, so this case cannot fall into the next.
    case Pager::Answer::kEndRun: ExitProgram(0);
    case Pager::Answer::kMonitor:
      if (monitorAsked_ != nullptr) *monitorAsked_ = true;
      break;
  }
}

void ConsoleSink::TabStop(int column) { SetTabStop(column); }

uint8_t ConsoleSink::Key() { return ReadCommandKey(); }

bool ConsoleSink::Redirected() const { return OutputRedirected(); }

}  // namespace veltron
