/*
 * Finds an installed program by its plain name in a given list of folders, without consulting
 * PATH.
 */
#include "launch/launcher.h"

#include <unistd.h>

#include <array>
#include <system_error>

namespace quillon::platform {

std::optional<std::filesystem::path> find_installed_program(std::string_view name,
                                                            std::span<const std::filesystem::path> dirs) {
  // Refusing '/' and the dot names keeps the result directly inside one of `dirs`.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  for (const std::filesystem::path& dir : dirs) {
    if (!dir.is_absolute()) continue;
    const std::filesystem::path candidate = dir / name;
    std::error_code ec;
    // The error_code form makes a missing or unreadable candidate a plain "no" instead of an
    // exception, and the search goes on.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::span<const std::filesystem::path> system_program_dirs() {
  static const std::array<std::filesystem::path, 3> dirs = {"/usr/local/bin", "/usr/bin", "/bin"};
  return dirs;
}

}  // namespace quillon::platform
