/*
 * Brings one model file from a URL to its place on disk. fetch_file streams the body through a
 * sink into a PartWriter, which fills the .part file; verify_file then hashes that file, and only
 * after it succeeds is the file renamed to its target. The LockFile is the caller's own object:
 * the first copy of a file adds its pin there and saves it to lock_path.
 */
#include "models/model_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "config/environment.h"
#include "logging/log_line.h"
#include "models/file_digest.h"

namespace quillon {
namespace {

constexpr std::size_t kStep = 65536;  // one progress step, one write
// 4,294,967,296 bytes; the 64-bit type is needed because the shift would overflow an int.
constexpr std::uint64_t kUnsizedCeiling = std::uint64_t{4} << 30;

Err<ModelError> download_error(const std::string& name, std::string message) {
  return make_error(ModelError{ModelError::Download{name, std::move(message)}});
}

// The .part file being filled: pieces are gathered into 64 KiB steps, each written whole and reported.
class PartWriter {
 public:
  PartWriter(const FileFetch& fetch, const std::filesystem::path& path, const ModelProgressCallback& progress)
      : fetch_(fetch), path_(path), progress_(progress) {
    buffer_.reserve(kStep);
  }
  // Closes the file when a transfer ends without finish().
  ~PartWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  ModelStatus open(std::optional<std::uint64_t> announced) {
    // An unknown length is reported as a total of 0.
    total_ = announced.value_or(0);
    // O_TRUNC drops what an interrupted run left behind; downloads always start from the first
    // byte.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return io_error(errno);
    return model_ok();
  }

  ModelStatus add(std::string_view piece) {
    while (!piece.empty()) {
      // Takes only what still fits: a piece of 100,000 bytes on an empty buffer fills one step of
      // 65,536 and leaves 34,464 waiting.
      const std::size_t take = std::min(piece.size(), kStep - buffer_.size());
      buffer_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (buffer_.size() == kStep) QUILLON_TRY(flush());
    }
    return model_ok();
  }

  // Writes what is left and closes the file.
  ModelStatus finish() {
    if (!buffer_.empty()) QUILLON_TRY(flush());
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same descriptor again, even
    // when close reports an error.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return io_error(errno);
    return model_ok();
  }

 private:
  ModelStatus flush() {
    std::size_t written = 0;
    while (written < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes becomes EIO, as retrying it could loop forever.
      if (n <= 0) return io_error(n < 0 ? errno : EIO);
      written += static_cast<std::size_t>(n);
    }
    done_ += buffer_.size();
    buffer_.clear();
    if (progress_) progress_(ModelDownloadStep{fetch_.progress_file, done_, total_});
    // Bits 16 to 24 of the count all zero: just past a multiple of 32 MiB.
    if (fetch_.log_megabytes && ((done_ >> 16) & 0x1FF) == 0) {
      // After 512 full steps done_ is 33,554,432, the tested bits are zero and the line says 32
      // MB.
      log_line("  … " + std::to_string(done_ / 1048576) + " MB");
    }
    return model_ok();
  }

  const FileFetch& fetch_;
  const std::filesystem::path& path_;
  const ModelProgressCallback& progress_;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::string model_hub_origin() {
  std::string hub = env_text("QUILLON_MODEL_HUB").value_or("");
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  // Tested after the slashes are stripped, so a value of "/" alone also gives the public hub.
  return hub.empty() ? kPublicModelHub : hub;
}

HttpLimits model_download_limits() {
  HttpLimits limits;
  limits.max_bytes = kUnsizedCeiling;
  limits.timeout = std::chrono::milliseconds(0);
  return limits;
}

std::filesystem::path part_path(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  part.replace_extension("part");
  return part;
}

ModelStatus verify_file(const std::filesystem::path& path, const std::string& name, const std::string& progress_file,
                        const std::string& lock_key, LockFile& lock, const std::filesystem::path& lock_path,
                        const ModelProgressCallback& progress) {
  if (progress) progress(ModelStageStep{progress_file});
  QUILLON_TRY_ASSIGN(const std::string digest, sha256_file(path));
  const auto pinned = lock.sha256.find(lock_key);
  if (pinned == lock.sha256.end()) {
    lock.sha256[lock_key] = digest;
    if (ModelStatus saved = save_lock_file(lock_path, lock); !saved) {
      // Without this the lock in memory would hold a pin that was not saved.
      lock.sha256.erase(lock_key);
      return saved;
    }
    return model_ok();
  }
  if (pinned->second == digest) return model_ok();
  remove_quietly(path);
  return make_error(ModelError{ModelError::ChecksumMismatch{name, pinned->second, digest}});
}

ModelStatus fetch_file(const FileFetch& fetch, LockFile& lock, const ModelProgressCallback& progress,
                       const ModelFetchOptions& options) {
  // Runs before the .part file is opened, so this return has nothing to remove.
  QUILLON_TRY(check_path(fetch.target));
  const std::filesystem::path part = part_path(fetch.target);
  std::optional<ModelError> write_failure;
  ModelStatus result = model_ok();
  {
    // The inner scope closes the file before it is hashed, renamed or removed.
    PartWriter writer(fetch, part, progress);
    // The sink's errors are texts; the typed error is kept aside so an Io failure stays one.
    const auto keep = [&](ModelStatus status) -> Status {
      if (status) return ok_status();
      write_failure = status.error();
      return make_error(status.error().text());
    };
    const HttpBodySink sink{[&](std::optional<std::uint64_t> announced) { return keep(writer.open(announced)); },
                            [&](std::string_view piece) { return keep(writer.add(piece)); }};
    const Result<HttpStreamed> streamed = http_get_stream(fetch.url, options.limits, options.policy, sink);
    // Tested first, so a failed write is not reported as a Download error.
    if (write_failure) {
      result = make_error(*write_failure);
    } else if (!streamed) {
      result = download_error(fetch.name, streamed.error());
    } else {
      result = writer.finish();
    }
  }
  if (result) result = verify_file(part, fetch.name, fetch.progress_file, fetch.lock_key, lock, fetch.lock_path, progress);
  if (result) {
    std::error_code renamed;
    // Both paths share a folder, so the rename replaces the target in one step.
    std::filesystem::rename(part, fetch.target, renamed);
    if (renamed) result = io_error(renamed.message());
  }
  if (!result) {
    // After a mismatch the file is already gone, which remove_quietly ignores.
    remove_quietly(part);
    return result;
  }
  return model_ok();
}

}  // namespace quillon
