#include "models/model_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace quillon {

LockFile parse_lock_text(std::string_view text) {
  // nlohmann keeps the last of repeated members; a repeated "sha256" makes the lock ambiguous.
  int sha256_members = 0;
  const auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed == "sha256") ++sha256_members;
    return true;
  };
  const nlohmann::json json = nlohmann::json::parse(text, count, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object() || sha256_members != 1) return {};
  const nlohmann::json& digests = json.at("sha256");
  if (!digests.is_object()) return {};
  LockFile lock;
  for (const auto& [file, digest] : digests.items()) {
    if (!digest.is_string()) return {};
    lock.sha256[file] = digest.get<std::string>();
  }
  return lock;
}

std::string lock_text(const LockFile& lock) {
  nlohmann::json digests = nlohmann::json::object();
  for (const auto& [file, digest] : lock.sha256) digests[file] = digest;
  return nlohmann::json{{"sha256", digests}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

LockFile load_lock_file(const std::filesystem::path& path) {
  if (!check_path(path)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return parse_lock_text(text);
}

namespace {

std::atomic<std::uint64_t> lock_writes{0};

// Writes all of `text` to `fd` and flushes it to the disk; the errno of a failure, or 0.
int write_all_synced(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

ModelStatus save_lock_file(const std::filesystem::path& path, const LockFile& lock) {
  QUILLON_TRY(check_path(path));
  // The lock is written whole to a file of its own beside it and renamed over it: a crash or a full
  // disk mid-write leaves the old pins, never a cut lock (which would read as empty and re-pin
  // whatever is on disk).
  const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(lock_writes.fetch_add(1));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return io_error(errno);
  int error = write_all_synced(fd, lock_text(lock));
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return io_error(error);
  }
  return model_ok();
}

LockFile load_model_lock(const std::filesystem::path& model_dir) {
  return load_lock_file(model_dir / kModelLockName);
}

ModelStatus save_model_lock(const std::filesystem::path& model_dir, const LockFile& lock) {
  return save_lock_file(model_dir / kModelLockName, lock);
}

ModelStatus check_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return io_error(EINVAL);
  return model_ok();
}

}  // namespace quillon
