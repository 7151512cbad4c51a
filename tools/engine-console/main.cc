// quillon-engine [--say] [SCRIPT]: drives one command engine from a script (or standard input).
#include <cstring>
#include <fstream>
#include <iostream>

#include "console.h"
#include "memory/heap_tuning.h"

// The --say option may stand before or after the script name. A second name, or any other argument
// that starts with a dash, prints the usage and returns 2, the status run also gives for a bad
// line.
int main(int argc, char** argv) {
  quillon::platform::keep_freed_memory_for_reuse();
  quillon::console::Options options;
  const char* script = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--say") == 0) {
      options.say = true;
    } else if (script == nullptr && argv[i][0] != '-') {
      script = argv[i];
    } else {
      std::cerr << "usage: quillon-engine [--say] [SCRIPT]\n";
      return 2;
    }
  }
  // A lone dash is refused above, so standard input is read only when no script is named.
  if (script == nullptr) return quillon::console::run(std::cin, std::cout, std::cerr, options);
  std::ifstream file(script);
  if (!file) {
    std::cerr << "quillon-engine: cannot open " << script << "\n";
    return 2;
  }
  return quillon::console::run(file, std::cout, std::cerr, options);
}
