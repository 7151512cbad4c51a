// One line to the log: the standard error stream, which start-up points at the log file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quillon {

// Writes `text` and a line feed in one call, so lines from different threads never interleave.
inline void log_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quillon
