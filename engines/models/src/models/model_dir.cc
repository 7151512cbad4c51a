/*
 * Decides which folder holds the models, moving an older cache into place when the current folder
 * has nothing in it, and deletes old copies that duplicate files already there. Choosing the
 * folder may rename directories on disk, so it is more than a lookup. Removal is deliberately
 * narrow: a copy goes only if it lies in an app data folder, has a counterpart of equal size and
 * matches the pinned digests.
 */
#include "models/model_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/environment.h"
#include "files/app_paths.h"
#include "files/private_files.h"
#include "logging/log_line.h"
#include "models/file_digest.h"
#include "models/model_lock.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// The folder earlier builds kept the app's data in, below an absolute `HOME`.
std::optional<fs::path> legacy_app_folder() {
  const std::optional<std::string> home = home_folder();
  if (!home || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home) / "Library/Application Support/Quillon";
}

// `path` normalised without a trailing separator, so two spellings of one folder compare equal.
fs::path plain(const fs::path& path) {
  // Normalising "a/b/" keeps the final slash, which shows as an empty filename; taking the parent
  // then yields "a/b". The root is left alone.
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

// A missing or unreadable folder sets the error code and so counts as holding nothing.
bool holds_an_entry(const fs::path& folder) {
  std::error_code ec;
  const fs::directory_iterator first(folder, ec);
  return !ec && first != fs::directory_iterator();
}

// The status is taken without following links, so a symbolic link to a directory gives false.
bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

bool is_app_data_folder(const fs::path& folder) {
  const fs::path candidate = plain(folder);
  if (candidate == plain(data_folder())) return true;
  const std::optional<fs::path> legacy = legacy_app_folder();
  return legacy && candidate == plain(*legacy);
}

// Names an earlier layout gave model files and folders.
bool is_duplicate_candidate(std::string_view name) {
  return is_valid_utf8(name) && (name.starts_with("ggml-") || name.starts_with("parakeet-"));
}

// A missing pin and a failed digest both give false, so a file that cannot be checked is never
// treated as a match.
bool matches_pin(const fs::path& file, const LockFile& lock, const std::string& key) {
  const auto pinned = lock.sha256.find(key);
  if (pinned == lock.sha256.end()) return false;
  const ModelResult<std::string> digest = sha256_file(file);
  return digest && *digest == pinned->second;
}

// True when `outer` is a pinned copy: a regular file pinned in `whisper_lock` under its name, or a
// folder whose every entry is a regular file pinned in `parakeet_lock` under "{folder}/{file}".
bool is_pinned_copy(const fs::path& outer, const std::string& name, const LockFile& whisper_lock,
                    const LockFile& parakeet_lock) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(outer, ec);
  if (ec) return false;
  if (fs::is_regular_file(status)) return matches_pin(outer, whisper_lock, name);
  if (!fs::is_directory(status)) return false;
  fs::directory_iterator entries(outer, ec);
  if (ec) return false;
  bool any = false;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    // Subfolders and symbolic links disqualify the whole folder, since only regular files can be
    // matched to a pin.
    if (!fs::is_regular_file(entry.symlink_status(ec)) || ec) return false;
    if (!matches_pin(entry.path(), parakeet_lock, name + "/" + entry.path().filename().string())) return false;
    any = true;
  }
  // A failed increment also ends the loop, so the error code is needed to tell a complete listing
  // from one cut short. An empty folder is no pinned copy either.
  return !ec && any;
}

}  // namespace

std::optional<fs::path> legacy_models_dir() {
  const std::optional<fs::path> app = legacy_app_folder();
  if (!app) return std::nullopt;
  fs::path legacy = *app / "models";
  if (!is_real_directory(legacy)) return std::nullopt;
  return legacy;
}

// The environment override comes first, then a current folder with content, then the adopted older
// cache. Only the last two steps touch the disk.
fs::path model_dir() {
  if (const char* overridden = std::getenv("QUILLON_MODEL_DIR"); overridden != nullptr && overridden[0] != '\0') {
    return overridden;
  }
  const fs::path target = models_folder();
  // Without a data folder there is no place of our own to create or adopt into.
  if (target.is_relative()) return target;
  // Any entry at all settles the choice, so an older cache is never merged into a folder already
  // in use.
  if (holds_an_entry(target)) return target;
  const std::optional<fs::path> legacy = legacy_models_dir();
  // When both paths name the same folder there is nothing to move, and creating the folder is
  // enough.
  if (!legacy || plain(*legacy) == plain(target)) {
    (void)create_private_folders(target);
    return target;
  }
  (void)create_private_folders(target.parent_path());
  std::error_code failed;
  // The parent was created above because rename needs it to exist; an empty target directory may
  // be replaced. If the move fails, the older folder stays in use where it is, so its models
  // remain available.
  fs::rename(*legacy, target, failed);
  if (failed) {
    log_line("models: legacy cache kept at " + legacy->string() + " (" + failed.message() + ")");
    return *legacy;
  }
  log_line("models: adopted legacy cache " + legacy->string() + " -> " + target.string());
  return target;
}

// Sums the sizes of everything below a path without following links, so a link counts by its own
// size and cannot cause a cycle. Directories add nothing themselves, and a path that cannot be
// examined counts as 0.
std::uint64_t tree_size(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator entries(path, ec); !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    total += tree_size(entries->path());
  }
  return total;
}

void reclaim_legacy_duplicates(const fs::path& dir) {
  const fs::path inner = plain(dir);
  const fs::path parent = inner.parent_path();
  // Candidates are siblings of the model folder, so nothing is scanned unless their common parent
  // is one of the app's own data folders.
  if (!inner.has_filename() || parent.empty() || !is_app_data_folder(parent)) return;

  // Names first, removals after: a directory changed while it is being read may skip or repeat entries.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator entries(parent, ec); !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    std::string name = entries->path().filename().string();
    if (is_duplicate_candidate(name)) names.push_back(std::move(name));
  }
  if (names.empty()) return;

  // Both lock files come from the model folder that is kept, not from the copies being judged.
  const LockFile whisper_lock = load_model_lock(inner);
  const LockFile parakeet_lock = load_lock_file(inner / kParakeetLockName);
  for (const std::string& name : names) {
    const fs::path outer = parent / name;
    const fs::path twin = inner / name;
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(twin, missing)) || missing) continue;
    const std::uint64_t size = tree_size(outer);
    // Comparing sizes is cheap and rules out most mismatches before any file is hashed. Zero is
    // skipped because it can also mean the size could not be read.
    if (size == 0 || size != tree_size(twin)) continue;
    if (!is_pinned_copy(outer, name, whisper_lock, parakeet_lock)) continue;

    std::error_code failed;
    // Only a real directory is removed recursively; a single file needs a plain remove.
    if (is_real_directory(outer)) {
      fs::remove_all(outer, failed);
    } else {
      fs::remove(outer, failed);
    }
    if (failed) {
      log_line("models: could not remove " + outer.string() + ": " + failed.message());
    } else {
      // The size was measured before the removal. The division rounds down, so 3,000,000 bytes are
      // logged as 2.
      log_line("models: reclaimed legacy duplicate " + outer.string() + " (" + std::to_string(size / 1048576) +
               " MB)");
    }
  }
}

}  // namespace quillon
