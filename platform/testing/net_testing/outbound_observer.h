// Runs this test program again as a child with the outbound recorder preloaded: one test of it (by
// name, disabled ones included), HOME and XDG_CACHE_HOME in a fresh folder, and the given variables.
// What the child resolved or connected to comes back as lines, and what it left in its home folder as
// paths, so a test can show that loading something reaches nothing but what it was given and writes
// nothing behind the program's back.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform_testing/test_support.h"

namespace quillon::test {

struct ObservedRun {
  ChildResult child;
  std::vector<std::string> outbound;            // "resolve {name}", "connect {address}:{port}"
  std::vector<std::string> written_under_home;  // paths relative to the child's home folder
};

inline ObservedRun run_observed(const std::string& test_name,
                                const std::vector<std::pair<std::string, std::string>>& variables = {}) {
  TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
  const std::filesystem::path record = dir.path() / "outbound.txt";
  std::filesystem::create_directories(home);
  ObservedRun run;
  run.child = run_in_child([&] {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("QUILLON_OUTBOUND_RECORD", record.c_str(), 1);
    ::setenv("LD_PRELOAD", QUILLON_OUTBOUND_RECORDER, 1);
    // A sanitizer's runtime would otherwise insist on being the first library loaded.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
    const std::string filter = "--gtest_filter=" + test_name;
    ::execl("/proc/self/exe", "observed", filter.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  });
  std::istringstream lines(read_file(record));
  for (std::string line; std::getline(lines, line);) run.outbound.push_back(line);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (!entry.is_directory()) run.written_under_home.push_back(std::filesystem::relative(entry.path(), home).string());
  }
  return run;
}

}  // namespace quillon::test
