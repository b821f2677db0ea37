/*
 * Counts report lines and holds a full page at a prompt until a key answers.
 */
#include "console/paging.h"

#include "console/console.h"

namespace veltron {

namespace {

constexpr int kPageLines = 20;
constexpr const char* kPrompt = "   >>>>> Go on with key <<<<< ";

}  // namespace

Pager::Answer Pager::Pause() {
  if (OutputRedirected() || !on_) return Answer::kGoOn;
  ++lines_;
  if (lines_ < kPageLines) return Answer::kGoOn;
  WriteText(kPrompt);
  const KeyPress key = ReadKey();
  // Folds case: 'm' (109) becomes 'M' (77).
  const uint8_t code = (key.code >= 'a' && key.code <= 'z') ? static_cast<uint8_t>(key.code - 32) : key.code;
  // Ending skips the erase and the reset, so the prompt stays.
  if (code == 3 || code == 27) return Answer::kEndRun;
  EraseCurrentLine();
  lines_ = 0;
  return code == 'M' ? Answer::kMonitor : Answer::kGoOn;
}

}  // namespace veltron
