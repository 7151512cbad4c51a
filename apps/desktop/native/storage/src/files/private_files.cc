/*
 * Creates owner-only folders one path level at a time and opens owner-only files for appending.
 */
#include "files/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quillon {

bool create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    // The root and dot parts name folders that are already there, so only real names reach mkdir.
    if (part == prefix.root_path() || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  // EEXIST is also reported for a plain file, hence this last check.
  return std::filesystem::is_directory(folder, ec);
}

int open_private_append(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
}

}  // namespace quillon
