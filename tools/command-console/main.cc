// quillon-commands [--events NAMES] [--engines] [--desktop] [--no-log-file] [--no-dotenv] [SCRIPT]:
// the application without a display, its commands driven from a script (or standard input).
#include <iostream>
#include <string>
#include <vector>

#include "command_console.h"

int main(int argc, char** argv) {
  namespace console = quillon::command_console;
  const quillon::Result<console::Options> options = console::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "quillon-commands: " << options.error() << "\n" << console::kUsage;
    return console::kExitBadScript;
  }
  return console::run(*options);
}
