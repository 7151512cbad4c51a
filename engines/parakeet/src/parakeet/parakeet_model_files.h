// The Parakeet TDT 0.6b v2 model files: four files in their own folder of the model directory, pinned
// in parakeet.lock.json under "{model}/{file}", downloaded from the hub when missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/model_error.h"
#include "models/model_fetch.h"
#include "models/model_progress.h"
#include "models/pin_trust.h"

namespace quillon {

inline constexpr std::string_view kParakeetModelName = "parakeet-tdt-0.6b-v2";
// The ONNX export of the model on the hub.
inline constexpr std::string_view kParakeetRepository = "istupakov/parakeet-tdt-0.6b-v2-onnx";

struct ParakeetModelFile {
  std::string_view file;
  std::uint32_t size_mb;  // approximate, for the download line
};

// The files in the order they are brought in: encoder, joint decoder, preprocessor, vocabulary.
std::span<const ParakeetModelFile> parakeet_model_files();

// "{hub}/{repository}/resolve/main/{file}".
std::string parakeet_file_url(std::string_view hub, std::string_view file);

// The model's folder in `model_dir`.
std::filesystem::path parakeet_model_folder(const std::filesystem::path& model_dir);

// The key of `file` in parakeet.lock.json: "{model}/{file}".
std::string parakeet_lock_key(std::string_view file);

// The path of the model's folder once every file is present and matches its pin. Present, pinned
// files are not read; a missing file is downloaded and checked against its pin (or pinned, for the
// first copy), a present unpinned one hashed and pinned. The lock is saved after each new pin, so an
// interrupted first download keeps the pins of the files already verified. Progress steps arrive on
// the calling thread. Errors: UnknownModel ("unknown parakeet model {}", before anything is created),
// Download (named by the file), ChecksumMismatch (named by the lock key; the file is removed), Io.
ModelResult<std::filesystem::path> download_parakeet_model(std::string_view name,
                                                           const std::filesystem::path& model_dir,
                                                           const ModelProgressCallback& progress,
                                                           const ModelFetchOptions& options = {});

// The four files in `model_dir` with their keys in parakeet.lock.json.
PinnedSet parakeet_pinned_set(const std::filesystem::path& model_dir);

}  // namespace quillon
