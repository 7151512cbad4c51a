/*
 * Streams a file through libsodium's SHA-256 in fixed-size blocks, so memory use does not grow
 * with the file, and returns the digest as hexadecimal text.
 */
#include "models/file_digest.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "models/model_lock.h"

namespace quillon {

ModelResult<std::string> sha256_file(const std::filesystem::path& path, std::stop_token stop) {
  static std::once_flag sodium_ready;
  // Initialises the library once per process, even when several threads hash at the same time.
  std::call_once(sodium_ready, [] {
    if (sodium_init() < 0) std::abort();
  });
  QUILLON_TRY(check_path(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, 65536> block;
  for (;;) {
    if (stop.stop_requested()) {
      ::close(fd);
      return io_error(ECANCELED);
    }
    const ssize_t n = ::read(fd, block.data(), block.size());
    // A read interrupted by a signal has consumed nothing, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return io_error(error);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  // The hex conversion also writes a terminating NUL, so the buffer has one extra character, which
  // is removed afterwards.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

}  // namespace quillon
