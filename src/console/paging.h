// The report's page prompt: with paging on, the report stops after every
// 20 ended lines until a key is pressed. One pager lives for the whole run.
#pragma once

#include <cstdint>

namespace veltron {

class Pager {
 public:
  void Start(bool on) {
    on_ = on;
    lines_ = 0;
  }
  // Called after every ended report line: stops every 20 lines when paging
  // (never for redirected output). Answers what the key that went on asks:
  // kGoOn, kEndRun (Esc, Ctrl+C) or kMonitor (M: the monitor after every
  // file from now on).
  enum class Answer : uint8_t { kGoOn, kEndRun, kMonitor };
  Answer Pause();

 private:
  bool on_ = false;
  int16_t lines_ = 0;
};

}  // namespace veltron
