// The Whisper model files: the catalogue of models the program offers, and the ggml file of one of
// them brought into the model directory, downloaded from the hub when missing and checked against
// the digest pinned in models.lock.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "models/model_error.h"
#include "models/model_fetch.h"
#include "models/model_progress.h"
#include "models/pin_trust.h"

namespace quillon {

struct WhisperModelEntry {
  std::string_view name;
  std::string_view file;
  std::uint32_t size_mb;  // approximate, for the download line
  // The model's Core ML encoder on the hub. Core ML runs only on macOS, so this build never fetches it.
  std::string_view coreml_archive;
};

std::span<const WhisperModelEntry> whisper_catalogue();

// The entry named exactly `name`, or nullptr.
const WhisperModelEntry* find_whisper_model(std::string_view name);

inline constexpr std::string_view kWhisperRepository = "ggerganov/whisper.cpp";

// "{hub}/{repository}/resolve/main/{file}".
std::string whisper_file_url(std::string_view hub, std::string_view file);

// The Core ML encoder directory whisper.cpp looks for beside a model file: ggml-base.en.bin gives
// ggml-base.en-encoder.mlmodelc, and a quantised ggml-large-v3-turbo-q5_0.bin gives
// ggml-large-v3-turbo-encoder.mlmodelc.
std::filesystem::path coreml_encoder_path(const std::filesystem::path& model);

// The path of the verified model file of `name` in `model_dir`. A present, pinned file is not read;
// a missing one is downloaded, an unpinned one hashed and pinned. Progress steps arrive on the calling
// thread. Errors: UnknownModel, Download, ChecksumMismatch, Io; a failed download leaves no model file.
ModelResult<std::filesystem::path> ensure_whisper_model(std::string_view name, const std::filesystem::path& model_dir,
                                                        const ModelProgressCallback& progress,
                                                        const ModelFetchOptions& options = {});

// The model file at `model_file` with its key (its file name) in models.lock.json beside it.
PinnedSet whisper_pinned_set(const std::filesystem::path& model_file);

}  // namespace quillon
