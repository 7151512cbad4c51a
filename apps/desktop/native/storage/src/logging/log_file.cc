/*
 * Sends standard error to a log file under the home folder, starts each run with a banner line and
 * installs the panic hook. The order in open_log_file matters: folders first, then rotation, then
 * opening, so that the descriptor refers to the new file and not to the renamed one.
 */
#include "logging/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "app/build_info.h"
#include "config/environment.h"
#include "files/private_files.h"
#include "logging/panic.h"

namespace quillon {
namespace {

constexpr std::string_view kLogUnderHome = "Library/Logs/Quillon/quillon.log";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      // A signal may interrupt the write before any byte is taken, so it is tried again; other
      // errors drop the rest of the text.
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

// Builds the path in the caller's buffer without allocating. The result is 0 when the text and its
// final NUL do not fit: home "/u" gives 2 + 1 + 32 = 35 characters and needs a cap of 36.
std::size_t join_log_path(std::string_view home, char* out, std::size_t cap) {
  const bool slash = !home.empty() && home.back() != '/';
  const std::size_t length = home.size() + (slash ? 1 : 0) + kLogUnderHome.size();
  if (length + 1 > cap) return 0;
  std::memcpy(out, home.data(), home.size());
  std::size_t at = home.size();
  if (slash) out[at++] = '/';
  std::memcpy(out + at, kLogUnderHome.data(), kLogUnderHome.size());
  out[length] = '\0';
  return length;
}

std::filesystem::path log_path_for_home(std::string_view home) {
  return std::filesystem::path(home) / kLogUnderHome;
}

bool rotate_log_if_large(const std::filesystem::path& log) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(log, ec);
  // A missing log sets ec, and the size is then meaningless, so ec is tested first.
  if (ec || size <= kLogRotateAbove) return false;
  std::filesystem::path old = log;
  old += ".old";
  // Rename replaces an earlier .old file, so one previous log is kept at most.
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
  const std::optional<std::string> home = home_folder();
  if (!home) {
    install_panic_hook(/*with_log_record=*/false);
    return;
  }
  const std::filesystem::path log = log_path_for_home(*home);
  create_private_folders(log.parent_path());
  rotate_log_if_large(log);
  // A terminal keeps its output; otherwise stderr moves to the log, and if the log cannot be
  // opened it stays where it was.
  if (::isatty(STDERR_FILENO) == 0) {
    const int fd = open_private_append(log.c_str());
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      // When stderr was closed at start, open may return its number, and closing that would close
      // the log itself.
      if (fd != STDERR_FILENO) ::close(fd);
    }
  }
  write_all(STDERR_FILENO, banner_line(::time(nullptr)));
  install_panic_hook(/*with_log_record=*/true);
}

}  // namespace quillon
