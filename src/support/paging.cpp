#include "support/paging.h"

#include <cstdint>

#include "support/console.h"

namespace veltron {

namespace {

constexpr int kPageLines = 20;

bool pagingOn = false;
void (*monitorKeyHandler)() = nullptr;
int16_t pageLineCount = 0;

}  // namespace

void SetPaging(bool on, void (*monitorKey)()) {
  pagingOn = on;
  monitorKeyHandler = monitorKey;
}

void ResetPagePause() { pageLineCount = 0; }

void PagePause() {
  if (OutputRedirected() || !pagingOn) return;
  ++pageLineCount;
  if (pageLineCount < kPageLines) return;
  WriteText("   >>>>> Go on with key <<<<< ");
  const KeyPress key = ReadKey();
  const uint8_t code = (key.code >= 'a' && key.code <= 'z') ? static_cast<uint8_t>(key.code - 32) : key.code;
  if (code == 3 || code == 27) ExitProgram(0);
  EraseCurrentLine();
  pageLineCount = 0;
  if (code == 'M' && monitorKeyHandler != nullptr) monitorKeyHandler();
}

void EndReportLine() {
  EndLine();
  PagePause();
}

}  // namespace veltron
