// The decoder's tests and benchmark run the random-weight micro model, generated on demand and never
// kept. Test code only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillon::test {

// Writes the micro model to `out` with the fixture script; false when the script failed.
inline bool make_micro_model(const std::string& python, const std::string& script, const std::filesystem::path& out) {
  const std::string command = python + " " + script + " " + out.string() + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace quillon::test
