#include "monitor/monitor.h"

namespace veltron {

// The monitor is not built yet: opening it returns at once.
void FileMonitor(char /*command*/, int32_t /*address*/) {}

}  // namespace veltron
