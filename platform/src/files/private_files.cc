/*
 * Creates owner-only folders, judges whether a folder is the user's alone, and opens, restricts
 * and writes files through descriptors. The checks report through Status, while the two calls for
 * the crash path use plain system calls and build no strings. The wording of the refusals is
 * shared state of a kind: check_private_folder composes it and is_unsafe_folder_error recognizes
 * it.
 */
#include "files/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace quillon {
namespace {

// Both functions must keep using these constants, or refusals would no longer be recognized.
constexpr std::string_view kFolderPrefix = "the folder ";
constexpr std::string_view kOtherOwner = " belongs to another user";
constexpr std::string_view kOthersWrite = " can be written by other users";

}  // namespace

bool create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    // The root, "." and ".." name folders that are already there; for "/a/b" only "/a" and "/a/b"
    // reach mkdir.
    if (part == prefix.root_path() || part == "." || part == "..") continue;
    // EEXIST also comes back when a plain file has the name, which is why the result is decided by
    // is_directory below.
    if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

Status check_private_folder(const std::filesystem::path& folder) {
  // stat fails on an empty path, so the working directory is asked for as ".".
  const std::filesystem::path shown = folder.empty() ? std::filesystem::path(".") : folder;
  struct stat info {};
  if (::stat(shown.c_str(), &info) != 0) {
    return make_error("cannot look at the folder " + shown.string() + ": " + std::strerror(errno));
  }
  if (info.st_uid != ::geteuid()) return make_error(std::string(kFolderPrefix) + shown.string() + std::string(kOtherOwner));
  // Mode 0755 passes, 0775 is refused, and so is 1777: the sticky bit makes no difference.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return make_error(std::string(kFolderPrefix) + shown.string() + std::string(kOthersWrite));
  }
  return ok_status();
}

bool is_unsafe_folder_error(std::string_view error) {
  return error.starts_with(kFolderPrefix) && (error.ends_with(kOtherOwner) || error.ends_with(kOthersWrite));
}

Status remove_shared_access(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_error("cannot look at " + path.string() + ": " + std::strerror(errno));
  if ((info.st_mode & 077) == 0) return ok_status();
  // 0644 becomes 0600 and 0444 becomes 0400.
  if (::fchmod(fd, info.st_mode & 07700) != 0) {
    return make_error("cannot make " + path.string() + " private: " + std::strerror(errno));
  }
  return ok_status();
}

int open_private_append(const char* path) {
  // O_NOFOLLOW concerns the last component only; links in the folders before it are still
  // followed.
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take fewer bytes than asked: after 3 of 10, the next round offers the other 7.
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace quillon
