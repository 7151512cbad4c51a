/*
 * Decides which model files to keep by comparing two files on disk: the lock and a record of the
 * pins an engine has loaded from. A successful load copies the set's pins into the record; a
 * failed load removes the files the record does not vouch for; an audit only reads and reports. A
 * pin counts as proven while both files hold the same digest under its key, so a changed pin is
 * unproven again. Each call loads both files anew.
 */
#include "models/pin_trust.h"

#include <system_error>

#include "logging/log_line.h"
#include "models/file_digest.h"
#include "models/model_lock.h"

namespace quillon {

std::filesystem::path proven_pins_path(const std::filesystem::path& lock_path) {
  std::string name = lock_path.filename().string();
  constexpr std::string_view kLockSuffix = ".lock.json";
  // "models.lock.json" has 16 characters and loses 10, which leaves "models". A name without the
  // suffix is kept whole: "x.json" gives "x.json.loaded.json".
  if (name.size() >= kLockSuffix.size() && name.ends_with(kLockSuffix)) name.resize(name.size() - kLockSuffix.size());
  return lock_path.parent_path() / (name + ".loaded.json");
}

void record_proven_pins(const PinnedSet& set) {
  const LockFile lock = load_lock_file(set.lock_path);
  const std::filesystem::path proven_path = proven_pins_path(set.lock_path);
  LockFile proven = load_lock_file(proven_path);
  bool changed = false;
  for (const PinnedFile& file : set.files) {
    const auto pin = lock.sha256.find(file.key);
    if (pin == lock.sha256.end()) continue;
    // try_emplace leaves an existing entry alone. A new entry, or one with another digest, goes on
    // to be set and marks the record as changed; an equal one is skipped, so loading the same pins
    // again writes nothing.
    auto [entry, added] = proven.sha256.try_emplace(file.key, pin->second);
    if (!added && entry->second == pin->second) continue;
    entry->second = pin->second;
    changed = true;
  }
  if (!changed) return;
  if (ModelStatus saved = save_lock_file(proven_path, proven); !saved) {
    log_line("models: could not record the loaded pins in " + proven_path.string() + ": " + saved.error().text());
  }
}

ModelResult<std::vector<std::string>> discard_unproven_copies(const PinnedSet& set) {
  LockFile lock = load_lock_file(set.lock_path);
  const LockFile proven = load_lock_file(proven_pins_path(set.lock_path));
  std::vector<const PinnedFile*> doomed;
  bool unpinned = false;
  for (const PinnedFile& file : set.files) {
    std::error_code missing;
    // A lookup that fails also counts as absent, so the file and its pin are both left alone.
    if (!std::filesystem::exists(file.path, missing)) continue;
    const auto pin = lock.sha256.find(file.key);
    const auto proof = proven.sha256.find(file.key);
    if (pin != lock.sha256.end() && proof != proven.sha256.end() && proof->second == pin->second) {
      // A file that cannot be hashed ends the call here, before any pin or file has been touched:
      // the changes to disk wait until the loop is over.
      QUILLON_TRY_ASSIGN(const std::string digest, sha256_file(file.path));
      if (digest == pin->second) continue;
    } else if (pin != lock.sha256.end()) {
      lock.sha256.erase(pin);
      unpinned = true;
    }
    doomed.push_back(&file);
  }
  // The pins go first: a pin left without its file would refuse every fresh copy.
  if (unpinned) QUILLON_TRY(save_lock_file(set.lock_path, lock));
  std::vector<std::string> removed;
  for (const PinnedFile* file : doomed) {
    std::error_code failed;
    std::filesystem::remove(file->path, failed);
    // Files removed before the failure stay removed, and their unproven pins are already gone from
    // the saved lock.
    if (failed) return io_error(failed.message());
    removed.push_back(file->key);
  }
  return removed;
}

std::vector<PinDrift> audit_proven_pins(const PinnedSet& set, std::stop_token stop) {
  const LockFile lock = load_lock_file(set.lock_path);
  const LockFile proven = load_lock_file(proven_pins_path(set.lock_path));
  std::vector<PinDrift> drifts;
  for (const PinnedFile& file : set.files) {
    if (stop.stop_requested()) break;
    const auto pin = lock.sha256.find(file.key);
    const auto proof = proven.sha256.find(file.key);
    if (pin == lock.sha256.end() || proof == proven.sha256.end() || proof->second != pin->second) continue;
    std::error_code missing;
    if (!std::filesystem::exists(file.path, missing)) continue;
    const ModelResult<std::string> digest = sha256_file(file.path, stop);
    if (!digest) {
      // A hash cut short by a stop request also comes back as an error, but it says nothing about
      // the file and is not logged; the check at the top of the loop then ends the audit.
      if (!stop.stop_requested()) log_line("models: could not check " + file.key + ": " + digest.error().text());
      continue;
    }
    if (*digest != pin->second) drifts.push_back({file.path, file.key, pin->second, *digest});
  }
  return drifts;
}

}  // namespace quillon
