#include <string>
#include <vector>

#include "driver/startup.h"
#include "console/console.h"
#include "support/files.h"

int main(int argc, char** argv) {
  veltron::PrepareProcessFiles();
  veltron::StartHostConsole();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  veltron::ExitProgram(veltron::RunMain(arguments));
}
