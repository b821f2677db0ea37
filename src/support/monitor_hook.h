// The file monitor lies above the modules that must open it (the opening of
// a program with OEM fields but no extended header, the M answers of the
// repair and copy dialogues). They open it through this one hook, which the
// driver installs at start-up; until then opening it does nothing.
#pragma once

#include <cstdint>

namespace veltron {

// command: 'D' (dump) or 'U' (unassemble); fileAddress: where it starts.
using MonitorOpener = void (*)(char command, int32_t fileAddress);

void InstallMonitorOpener(MonitorOpener opener);
// The opener installed now (nullptr: none, opening does nothing).
MonitorOpener InstalledMonitorOpener();
void OpenMonitor(char command, int32_t fileAddress);

}  // namespace veltron
