/*
 * Points the process's standard error at a log file and writes the opening line there. The order
 * of steps in open_log_file carries the result: the folder is checked before a file in it is
 * touched, the rename comes before the open so the descriptor refers to the fresh file, and the
 * banner follows the redirect so it lands where later lines go.
 */
#include "log_file/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "app/build_info.h"
#include "files/app_paths.h"
#include "files/private_files.h"
#include "logging/panic.h"

namespace quillon {
bool rotate_log_if_large(const std::filesystem::path& log) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log, ec);
  // A missing log also sets ec, so a first run returns here.
  if (ec || size <= kLogRotateAbove) return false;
  std::filesystem::path old = log;
  old += ".old";
  std::filesystem::rename(log, old, ec);
  return !ec;
}

std::string format_local_time(std::time_t t) {
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "?";
  char out[64];
  const std::size_t n = std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(out, n);
}

std::string banner_line(std::time_t now) {
  std::string out = "--- quillon ";
  out += app_version();
  out += " build ";
  out += build_id();
  out += " started ";
  out += format_local_time(now);
  out += " ---\n";
  return out;
}

void open_log_file() {
  const std::optional<std::filesystem::path> log = log_file();
  if (!log) {
    install_panic_hook(/*with_log_record=*/false);
    return;
  }
  create_private_folders(log->parent_path());
  if (Status safe = check_private_folder(log->parent_path()); !safe) {
    write_all(STDERR_FILENO, "log: not writing a log file: " + safe.error() + "\n");
    write_all(STDERR_FILENO, banner_line(::time(nullptr)));
    install_panic_hook(/*with_log_record=*/false);
    return;
  }
  rotate_log_if_large(*log);
  if (::isatty(STDERR_FILENO) == 0) {
    const int fd = open_private_append(log->c_str());
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      // With descriptor 2 closed at start, open may itself return 2; closing it would undo the
      // redirect.
      if (fd != STDERR_FILENO) ::close(fd);
    }
  }
  write_all(STDERR_FILENO, banner_line(::time(nullptr)));
  install_panic_hook(/*with_log_record=*/true);
}

}  // namespace quillon
