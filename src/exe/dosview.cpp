#include "exe/dosview.h"

namespace veltron {

// The full header view is not built yet.
void ShowDosHeader() {}

}  // namespace veltron
