// The report's page prompt: with paging on, the report stops after every
// 20 ended lines until a key is pressed.
#pragma once

namespace veltron {

// Paging on or off; monitorKey (may be null) is called when the key that
// goes on is M.
void SetPaging(bool on, void (*monitorKey)());
// Called after every ended report line: stops every 20 lines when paging.
void PagePause();
void ResetPagePause();
// Ends the line and calls the page prompt.
void EndReportLine();

}  // namespace veltron
