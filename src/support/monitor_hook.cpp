#include "support/monitor_hook.h"

namespace veltron {

namespace {
MonitorOpener installedOpener = nullptr;
}

void InstallMonitorOpener(MonitorOpener opener) { installedOpener = opener; }

MonitorOpener InstalledMonitorOpener() { return installedOpener; }

void OpenMonitor(char command, int32_t fileAddress) {
  if (installedOpener != nullptr) installedOpener(command, fileAddress);
}

}  // namespace veltron
