// The digests that pin model files: {"sha256": {file name: 64 lower-case hex digits}}, kept beside the
// models. The first verified copy of a file pins it; later copies must match.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "models/model_error.h"

namespace quillon {

struct LockFile {
  std::map<std::string, std::string> sha256;  // in ascending byte order of the file name
};

inline constexpr const char* kModelLockName = "models.lock.json";

// The lock held by the text of a lock file. Malformed JSON, text after the object, a missing or repeated
// "sha256" member, or a digest that is not text: an empty lock.
LockFile parse_lock_text(std::string_view text);

// The text save_lock_file writes: the object indented two spaces per level.
std::string lock_text(const LockFile& lock);

// The lock held by the file at `path`; a missing or unreadable file, or a text parse_lock_text refuses:
// an empty lock.
LockFile load_lock_file(const std::filesystem::path& path);

// Writes `lock` over the file at `path`, indented two spaces per level: whole, into a temporary file
// beside it that is then renamed over it, so a failure leaves the file as it was. A failure is an Io
// error.
ModelStatus save_lock_file(const std::filesystem::path& path, const LockFile& lock);

// The same for `models.lock.json` in the model directory.
LockFile load_model_lock(const std::filesystem::path& model_dir);
ModelStatus save_model_lock(const std::filesystem::path& model_dir, const LockFile& lock);

// A path the system can be handed whole: one holding a NUL byte would name another file.
ModelStatus check_path(const std::filesystem::path& path);

}  // namespace quillon
