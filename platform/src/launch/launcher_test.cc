/*
 * Checks the program search against real files in two temporary folders, covering folder order,
 * file mode, file type and refused names.
 */
#include "launch/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform_testing/scoped_env.h"

namespace quillon::platform {
namespace {

void write_file(const std::filesystem::path& path, mode_t mode) {
  // The temporary stream is closed at the end of this statement, so the content is written before
  // the mode changes.
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

TEST(FindInstalledProgram, TakesTheFirstExecutableFileOfTheFolders) {
  test::TempDir first, second;
  write_file(first.path() / "plain", 0644);
  write_file(second.path() / "plain", 0755);
  write_file(first.path() / "both", 0755);
  write_file(second.path() / "both", 0755);
  std::filesystem::create_directory(first.path() / "folder");
  // The relative entry comes first to show that it is skipped without ending the search; "both"
  // must then come from `first`, not `second`.
  const std::vector<std::filesystem::path> dirs = {"relative", first.path(), second.path()};
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> found;
  };
  const Case cases[] = {
      {"plain", second.path() / "plain"},  // not executable in the first folder
      {"both", first.path() / "both"},
      {"folder", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
      {"../both", std::nullopt},
      {"..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_installed_program(c.name, dirs), c.found) << c.name;
}

}  // namespace
}  // namespace quillon::platform
