/*
 * Maps a model name from a fixed catalogue to a file in the model directory and makes sure that
 * the file is there and pinned. ensure_whisper_model looks the name up, prepares the directory,
 * loads the lock file and then takes one of three ways: return a pinned file as it is, download a
 * missing one, or verify one that has no pin. The file name doubles as the key in the lock file,
 * and whisper_pinned_set builds the same key, so the two must stay in step.
 */
#include "whisper/whisper_model_files.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "logging/log_line.h"
#include "models/model_lock.h"

namespace quillon {
namespace {

// Each file name is used for the download address, the local file and the lock key, so changing
// one leaves files already downloaded under the old name unused.
constexpr std::array<WhisperModelEntry, 4> kCatalogue{{
    {"tiny.en", "ggml-tiny.en.bin", 78, "ggml-tiny.en-encoder.mlmodelc.zip"},
    {"base.en", "ggml-base.en.bin", 148, "ggml-base.en-encoder.mlmodelc.zip"},
    {"small.en", "ggml-small.en.bin", 488, "ggml-small.en-encoder.mlmodelc.zip"},
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", 574, "ggml-large-v3-turbo-encoder.mlmodelc.zip"},
}};

}  // namespace

std::span<const WhisperModelEntry> whisper_catalogue() { return kCatalogue; }

const WhisperModelEntry* find_whisper_model(std::string_view name) {
  const auto found = std::find_if(kCatalogue.begin(), kCatalogue.end(),
                                  [&](const WhisperModelEntry& entry) { return entry.name == name; });
  // Points into the static catalogue, so it stays valid for the whole run and must not be freed.
  return found == kCatalogue.end() ? nullptr : &*found;
}

std::string whisper_file_url(std::string_view hub, std::string_view file) {
  // Joined as given, without escaping, so `hub` should not end in a slash.
  return std::string(hub) + "/" + std::string(kWhisperRepository) + "/resolve/main/" + std::string(file);
}

std::filesystem::path coreml_encoder_path(const std::filesystem::path& model) {
  std::string text = model.string();
  while (text.ends_with(".bin")) text.resize(text.size() - 4);
  // Cuts a quantisation suffix only when digits and underscores alone follow the last "-q":
  // "-q5_0" goes, "-quiet" would stay. The search covers the whole path, but a match in a
  // directory name is kept, because the slash after it fails the test.
  if (const std::size_t q = text.rfind("-q"); q != std::string::npos) {
    const std::string_view rest = std::string_view(text).substr(q + 2);
    if (std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '_'; })) {
      text.resize(q);
    }
  }
  return text + "-encoder.mlmodelc";
}

ModelResult<std::filesystem::path> ensure_whisper_model(std::string_view name, const std::filesystem::path& model_dir,
                                                        const ModelProgressCallback& progress,
                                                        const ModelFetchOptions& options) {
  // An unknown name is refused before anything on disk is touched.
  const WhisperModelEntry* entry = find_whisper_model(name);
  if (entry == nullptr) return make_error(ModelError{ModelError::UnknownModel{std::string(name)}});
  QUILLON_TRY(check_path(model_dir));
  std::error_code created;
  // A directory that already exists is not an error here.
  std::filesystem::create_directories(model_dir, created);
  if (created) return io_error(created.message());

  const std::string file(entry->file);
  const std::filesystem::path model = model_dir / file;
  const std::filesystem::path lock_path = model_dir / kModelLockName;
  LockFile lock = load_model_lock(model_dir);
  std::error_code unreadable;
  // A file whose status cannot be read counts as missing and takes the download path.
  const bool present = std::filesystem::exists(std::filesystem::status(model, unreadable)) && !unreadable;
  // Being present is not enough: without a pin the file falls through to verification below.
  if (present && lock.sha256.contains(file)) return model;

  if (!present) {
    const std::string url = whisper_file_url(options.hub.value_or(model_hub_origin()), file);
    log_line("downloading " + std::string(name) + " (~" + std::to_string(entry->size_mb) + " MB) from " + url +
             " …");
    const FileFetch fetch{url, model, std::string(name), file, file, lock_path, /*log_megabytes=*/true};
    QUILLON_TRY(fetch_file(fetch, lock, progress, options));
    log_line("download complete: " + model.string());
  } else {
    QUILLON_TRY(verify_file(model, std::string(name), file, file, lock, lock_path, progress));
  }
  // The Core ML encoder (macOS only) is never staged here: whisper.cpp runs the whole model on the CPU.
  return model;
}

PinnedSet whisper_pinned_set(const std::filesystem::path& model_file) {
  // The lock file is looked for beside the model, where ensure_whisper_model keeps it.
  return {model_file.parent_path() / kModelLockName, {{model_file, model_file.filename().string()}}};
}

}  // namespace quillon
