// The main sequence and the page prompt.
#pragma once

#include <string>
#include <vector>

namespace veltron {

// Runs the whole program on the arguments (without the program name).
int RunMain(const std::vector<std::string>& arguments);

// Called after every ended report line: stops every 20 lines when paging.
void PagePause();
void ResetPagePause();

// Ends the line and calls the page prompt.
void EndReportLine();

}  // namespace veltron
