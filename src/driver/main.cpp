#include <string>
#include <vector>

#include "driver/startup.h"
#include "support/console.h"

int main(int argc, char** argv) {
  veltron::StartHostConsole();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  veltron::ExitProgram(veltron::RunMain(arguments));
}
