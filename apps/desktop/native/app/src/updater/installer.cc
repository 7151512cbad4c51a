/*
 * Replaces the program file with new bytes and finds the folders and paths this needs. An install
 * passes through the owner check, stage_package and replace_file in that order, and the first
 * failure becomes the result. The staged file is a written and re-read check copy: replace_file
 * writes from the package in memory, not from that file. Errors travel as Status or Result values
 * carrying the system's error text.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>

#include "files/app_paths.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Linux adds this to the /proc/self/exe link once the running file is unlinked or renamed over.
// After replace_file has succeeded on the running program, the old process therefore gets an error
// from running_program_path.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Reads errno, so it has to be called before anything else can change it.
std::string system_error(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Closes a descriptor at scope end.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take only part of the data: if 4 of 10 bytes go out, the view shrinks to the
// remaining 6 and the loop goes on. Interrupted writes are repeated. The final fsync puts the
// contents on disk before replace_file renames the file into place.
Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(system_error("cannot write", path));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return make_error(system_error("cannot flush", path));
  return ok_status();
}

Result<std::string> read_all(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) return make_error(system_error("cannot read", path));
  std::string out;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(system_error("cannot read", path));
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Makes `folder` an owner-only folder of this user (creating it and its parents as needed); refuses a
// symbolic link or a folder that belongs to someone else.
Status ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  // The error code is not looked at here: if the parents are missing, the mkdir below fails and
  // reports it.
  fs::create_directories(folder.parent_path(), ec);
  // An existing entry is accepted at this point, because the folder normally stays from one update
  // to the next; the checks below judge what it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return make_error(system_error("cannot create", folder));
  struct stat info {};
  // lstat describes a link itself, so a link to a folder fails the S_ISDIR test, where stat would
  // have followed it.
  if (::lstat(folder.c_str(), &info) != 0) return make_error(system_error("cannot inspect", folder));
  if (!S_ISDIR(info.st_mode)) return make_error("not a folder: " + folder.string());
  if (info.st_uid != ::geteuid()) return make_error("not owned by this user: " + folder.string());
  // The mode given to mkdir affects only a new folder; one already there with, say, 0755 is
  // narrowed here.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return make_error(system_error("cannot protect", folder));
  }
  return ok_status();
}

// A program file someone else owns came from a package manager, which keeps it current.
Status check_target_owner(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return ok_status();  // nothing to take over; the folder decides
    return make_error(system_error("cannot inspect", target));
  }
  if (info.st_uid != ::geteuid()) {
    return make_error("the program " + target.string() +
                      " belongs to another user (a package manager's install); update it through that");
  }
  return ok_status();
}

// Writes the package to the staging folder and checks the copy on disk.
Result<fs::path> stage_package(std::string_view package) {
  QUILLON_TRY_ASSIGN(const fs::path folder, update_staging_folder());
  QUILLON_TRY(ensure_private_folder(folder));
  const fs::path staged = folder / "quillon.pending";
  ::unlink(staged.c_str());  // a leftover of an earlier attempt; O_EXCL below refuses anything else
  {
    Fd file{::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700)};
    if (file.fd < 0) return make_error(system_error("cannot create", staged));
    QUILLON_TRY(write_all(file.fd, package, staged));
  }
  QUILLON_TRY_ASSIGN(const std::string copy, read_all(staged));
  if (copy != package) return make_error("the staged package differs from the verified download: " + staged.string());
  return staged;
}

// Puts `bytes` in place of `target` through a temporary file in the same folder.
Status replace_file(std::string_view bytes, const fs::path& target) {
  // A bare name such as "quillon" has an empty parent, so the current folder stands in. Sharing
  // the target's folder keeps the rename within one directory, where it can replace the file
  // atomically.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // mkstemp overwrites the X characters in this string, which is why the temporary path is taken
  // from it afterwards.
  std::string pattern = (folder / ".quillon-update-XXXXXX").string();
  Fd file{::mkstemp(pattern.data())};
  const fs::path temporary = pattern;
  if (file.fd < 0) return make_error(system_error("cannot create a file in", folder));
  // `written` keeps the first failure and each later step runs only while it is ok, so all three
  // steps share the one cleanup below.
  Status written = write_all(file.fd, bytes, temporary);
  // mkstemp creates the file as 0600; setting the mode before the rename means the program never
  // appears under its name without execute permission.
  if (written && ::fchmod(file.fd, 0755) != 0) written = make_error(system_error("cannot set the mode of", temporary));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = make_error(system_error("cannot replace", target));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  Fd directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd >= 0) ::fsync(directory.fd);  // the rename itself reaches the disk
  return ok_status();
}

}  // namespace

Result<fs::path> update_staging_folder() {
  std::optional<fs::path> folder = update_folder();
  if (!folder) return make_error("no folder for staging updates: HOME is not set");
  return *folder;
}

Result<fs::path> running_program_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("cannot find the running program: " + ec.message());
  const std::string text = path.string();
  if (text.ends_with(kDeletedSuffix)) return make_error("the running program's file is gone: " + text);
  return path;
}

Status install_update_package(std::string_view package, const fs::path& target) {
  QUILLON_TRY(check_target_owner(target));
  QUILLON_TRY_ASSIGN(const fs::path staged, stage_package(package));
  // Held in a variable instead of QUILLON_TRY so that the staged copy is also removed when the
  // replacement fails.
  Status installed = replace_file(package, target);
  ::unlink(staged.c_str());
  return installed;
}

}  // namespace quillon
