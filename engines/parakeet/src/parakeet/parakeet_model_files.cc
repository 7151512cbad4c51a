/*
 * Makes sure the four model files are in place and match their pins in the lock file. The download
 * walks one table and treats each file by its state: present and pinned is skipped, present
 * without a pin is hashed and pinned, missing is fetched. One lock object is passed through the
 * whole walk, so pins add up from file to file, and the first error ends it with the earlier files
 * and pins kept.
 */
#include "parakeet/parakeet_model_files.h"

#include <array>
#include <system_error>

#include "logging/log_line.h"
#include "models/file_digest.h"
#include "models/model_dir.h"
#include "models/model_lock.h"
#include "parakeet/parakeet_engine.h"

namespace quillon {
namespace {

// The download and the pinned set both follow this order. The sizes appear only in the log line.
constexpr std::array<ParakeetModelFile, 4> kFiles{{
    {kParakeetEncoderFile, 622},
    {kParakeetDecoderJointFile, 9},
    {kParakeetPreprocessorFile, 1},
    {kParakeetVocabFile, 1},
}};

Err<ModelError> unknown_model(std::string_view name) {
  return make_error(ModelError{ModelError::UnknownModel{std::string(name), "parakeet model"}});
}

// A path whose status cannot be read counts as missing. The error is tested as well because
// exists() is also true for a status of unknown type.
bool is_present(const std::filesystem::path& path) {
  std::error_code unreadable;
  return std::filesystem::exists(std::filesystem::status(path, unreadable)) && !unreadable;
}

// A mismatch of a file of this set names its lock key; the shared download names every other error
// by the file.
ModelStatus named_by_key(ModelStatus status, const std::string& key) {
  if (status) return status;
  ModelError error = status.error();
  if (auto* mismatch = std::get_if<ModelError::ChecksumMismatch>(&error.what)) mismatch->name = key;
  return make_error(std::move(error));
}

}  // namespace

std::span<const ParakeetModelFile> parakeet_model_files() { return kFiles; }

std::string parakeet_file_url(std::string_view hub, std::string_view file) {
  return std::string(hub) + "/" + std::string(kParakeetRepository) + "/resolve/main/" + std::string(file);
}

std::filesystem::path parakeet_model_folder(const std::filesystem::path& model_dir) {
  return model_dir / kParakeetModelName;
}

std::string parakeet_lock_key(std::string_view file) {
  return std::string(kParakeetModelName) + "/" + std::string(file);
}

ModelResult<std::filesystem::path> download_parakeet_model(std::string_view name,
                                                           const std::filesystem::path& model_dir,
                                                           const ModelProgressCallback& progress,
                                                           const ModelFetchOptions& options) {
  // Must stay ahead of the directory creation, so that an unknown name leaves no trace on disk.
  if (name != kParakeetModelName) return unknown_model(name);
  const std::filesystem::path folder = parakeet_model_folder(model_dir);
  QUILLON_TRY(check_path(folder));
  // Holds the error of the creation, not its success. A folder that already exists is not an
  // error.
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return io_error(created.message());

  const std::filesystem::path lock_path = model_dir / kParakeetLockName;
  LockFile lock = load_lock_file(lock_path);
  // A hub given in the options wins over the configured origin.
  const std::string hub = options.hub.value_or(model_hub_origin());
  for (const ParakeetModelFile& entry : kFiles) {
    const std::string file(entry.file);
    const std::filesystem::path path = folder / file;
    const std::string key = parakeet_lock_key(file);
    const bool present = is_present(path);
    // The key alone decides here; the file is not opened, which keeps repeated calls cheap for the
    // large encoder.
    if (present && lock.sha256.contains(key)) continue;
    if (present) {
      QUILLON_TRY(verify_file(path, key, file, key, lock, lock_path, progress));
      continue;
    }
    log_line("downloading " + key + " (~" + std::to_string(entry.size_mb) + " MB) …");
    const FileFetch fetch{parakeet_file_url(hub, file), path, file, file, key, lock_path, /*log_megabytes=*/false};
    // Returns at the first failure, so the files after it in the table are not tried.
    QUILLON_TRY(named_by_key(fetch_file(fetch, lock, progress, options), key));
  }
  return folder;
}

PinnedSet parakeet_pinned_set(const std::filesystem::path& model_dir) {
  PinnedSet set{model_dir / kParakeetLockName, {}};
  for (const ParakeetModelFile& entry : kFiles) {
    set.files.push_back({parakeet_model_folder(model_dir) / entry.file, parakeet_lock_key(entry.file)});
  }
  return set;
}

}  // namespace quillon
