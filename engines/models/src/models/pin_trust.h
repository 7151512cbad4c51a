// Which pins a load has proven. A file is pinned by its first verified copy (trust on first use); the
// pin is proven once an engine loaded from that copy. A pin never proven may hold a broken copy the hub
// served (an HTML page with status 200, a body cut short): a failed load drops it with its file, so the
// next download starts afresh. A proven pin is never dropped: a later copy must match it.
//
// The proven pins are kept beside the lock, in the lock's own format: models.lock.json has
// models.loaded.json, parakeet.lock.json has parakeet.loaded.json.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "models/model_error.h"

namespace quillon {

struct PinnedFile {
  std::filesystem::path path;
  std::string key;  // its entry in the lock
};

// The files one engine loads from, and their lock.
struct PinnedSet {
  std::filesystem::path lock_path;
  std::vector<PinnedFile> files;
};

// The record of proven pins beside `lock_path` ("x.lock.json": "x.loaded.json").
std::filesystem::path proven_pins_path(const std::filesystem::path& lock_path);

// After a successful load: the pins of `set` become proven. A failure to record them is logged; the
// pins then count as unproven, as before.
void record_proven_pins(const PinnedSet& set);

// After a failed load: removes every present file of `set` that is not a proven copy, that is a file
// whose pin was never proven (the pin goes as well) or which differs from its proven pin (the pin
// stays). Returns the keys of the removed files; empty when every file is the proven copy, so fetching
// again would bring the same bytes. Errors: Io (a file that cannot be hashed or removed, a lock that
// cannot be saved).
ModelResult<std::vector<std::string>> discard_unproven_copies(const PinnedSet& set);

// A file whose content is no longer the copy its proven pin holds (edited, emptied, damaged on disk).
struct PinDrift {
  std::filesystem::path path;
  std::string key;
  std::string pinned;
  std::string found;
};

// Hashes every present file of `set` that has a proven pin and returns those that differ from it.
// Files without a proven pin, or gone, are left out. A stop request ends it between blocks of a file,
// with what was found so far. A file that cannot be read is logged and left out.
std::vector<PinDrift> audit_proven_pins(const PinnedSet& set, std::stop_token stop);

}  // namespace quillon
