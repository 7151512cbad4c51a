// The model directory: where every model file and lock file lives, the one-time move of the folder an
// earlier build used, and the clean-up of model copies an earlier layout left next to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillon {

// The lock of the Parakeet files, beside models.lock.json in the model directory.
inline constexpr const char* kParakeetLockName = "parakeet.lock.json";

// The model directory, recomputed on every call; never fails.
// - `QUILLON_MODEL_DIR` when set and not empty, unchanged; nothing is checked or created.
// - Else models_folder(): $XDG_DATA_HOME/quillon/models, ~/.local/share/quillon/models, or "models"
//   (relative, not created) with neither variable.
// - A target that holds at least one entry is used as it is. An empty or missing one adopts the
//   folder of earlier builds (legacy_models_dir) by renaming it into place, logging
//   "models: adopted legacy cache {} -> {}"; when the rename fails the earlier folder stays in use
//   ("models: legacy cache kept at {} ({})"). With nothing to adopt the target is created owner-only.
std::filesystem::path model_dir();

// $HOME/Library/Application Support/Quillon/models, where earlier builds kept the app's models, when
// `HOME` is absolute text and that path is a real directory (not a symbolic link); else none. A folder
// found relative to the working directory is never taken: it could belong to anyone.
std::optional<std::filesystem::path> legacy_models_dir();

// The bytes under `path`: a directory sums its entries (a listing that fails counts 0), anything else
// is its own size; 0 when it cannot be looked at. Symbolic links are not followed.
std::uint64_t tree_size(const std::filesystem::path& path);

// Removes the model copies an earlier layout left next to `dir` (entries of its parent named "ggml-..."
// or "parakeet-...") that are proven duplicates of what `dir` holds: the copy inside exists with the
// same non-zero size, and the outer copy is the pinned one. A file's digest must equal its entry in
// models.lock.json; every file of a folder must equal its entry "{folder}/{file}" in
// parakeet.lock.json. Anything else is kept, however alike it looks. Only runs when the parent is the
// app's own data folder (data_folder() or the earlier builds' Quillon folder). Logs
// "models: reclaimed legacy duplicate {} ({} MB)" per removal, "models: could not remove {}: {}" per
// failure, and goes on.
void reclaim_legacy_duplicates(const std::filesystem::path& dir);

}  // namespace quillon
