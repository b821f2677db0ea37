#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/startup.h"
#include "support/console.h"

namespace {

// Standard input, output and error are open before anything else is: a
// closed one would otherwise be the number the target gets, and its bytes
// would be read as keys or the report written into it.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) _exit(127);  // nothing could stand in for it
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  // A file-size limit makes the write fail (and be reported) rather than
  // end the process in the middle of it.
  signal(SIGXFSZ, SIG_IGN);
  veltron::StartHostConsole();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  veltron::ExitProgram(veltron::RunMain(arguments));
}
