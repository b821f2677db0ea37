// The main sequence.
#pragma once

#include <string>
#include <vector>

namespace veltron {

// Runs the whole program on the arguments (without the program name).
int RunMain(const std::vector<std::string>& arguments);

}  // namespace veltron
