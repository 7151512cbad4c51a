/*
 * Turns environment variables into the paths of the program's data, log, cache and runtime files,
 * without creating or checking anything on disk. The folder lookups share base_folder, which tries
 * an absolute XDG variable before HOME, and its callers decide what happens when both are missing.
 * log_file_into makes the same choice again in a caller's buffer, so a change to the log's place
 * has to be made in both routes. Nothing is cached: each call reads the environment again.
 */
#include "files/app_paths.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/environment.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppFolder = "quillon";

// Reads the environment without allocating, so the crash path can use it.
const char* absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

const char* usable_home() {
  const char* home = std::getenv("HOME");
  return home != nullptr && is_valid_utf8(home) ? home : nullptr;
}

// $variable/quillon, or HOME/under_home/quillon.
std::optional<fs::path> base_folder(const char* variable, std::string_view under_home) {
  // The right-hand parts must stay relative, since operator/ drops the left side when the right
  // side is absolute.
  if (const char* value = absolute_variable(variable)) return fs::path(value) / kAppFolder;
  if (const char* home = usable_home()) return fs::path(home) / under_home / kAppFolder;
  return std::nullopt;
}

// Appends `part` (with a separating slash when `slash`) to `out` at `at`; false when it does not fit.
bool append(char* out, std::size_t cap, std::size_t& at, std::string_view part, bool slash) {
  const std::size_t need = part.size() + (slash ? 1 : 0);
  // The extra 1 keeps room for the NUL: with `cap` 64 the text can reach length 63. A part that
  // does not fit leaves `out` as it was.
  if (at + need + 1 > cap) return false;
  if (slash) out[at++] = '/';
  std::memcpy(out + at, part.data(), part.size());
  at += part.size();
  out[at] = '\0';
  return true;
}

}  // namespace

fs::path data_folder() {
  if (std::optional<fs::path> folder = base_folder("XDG_DATA_HOME", ".local/share")) return *folder;
  return fs::path(".") / ".local/share" / kAppFolder;
}

fs::path database_file() {
  const char* overridden = std::getenv("QUILLON_DB");
  if (overridden != nullptr && overridden[0] != '\0') return overridden;
  return data_folder() / "quillon.sqlite";
}

fs::path models_folder() {
  // Does not build on data_folder(), whose fallback would give ./.local/share/quillon/models
  // instead of plain "models".
  if (std::optional<fs::path> folder = base_folder("XDG_DATA_HOME", ".local/share")) return *folder / "models";
  return "models";
}

std::optional<fs::path> state_folder() { return base_folder("XDG_STATE_HOME", ".local/state"); }

std::optional<fs::path> log_file() {
  std::optional<fs::path> folder = state_folder();
  if (!folder) return std::nullopt;
  return *folder / "quillon.log";
}

std::size_t log_file_into(char* out, std::size_t cap) {
  std::size_t at = 0;
  if (cap == 0) return 0;
  out[0] = '\0';
  bool fits;
  if (const char* state = absolute_variable("XDG_STATE_HOME")) {
    fits = append(out, cap, at, state, false);
  } else if (const char* home = usable_home()) {
    // `at` is still 0 here when HOME is set but empty; the path then starts with ".local/state",
    // as it does in base_folder.
    fits = append(out, cap, at, home, false) && append(out, cap, at, ".local/state", at > 0 && out[at - 1] != '/');
  } else {
    return 0;
  }
  // While `fits` is true `at` is above 0, so out[at - 1] exists. "/s/" gives
  // "/s/quillon/quillon.log", without a doubled slash.
  fits = fits && append(out, cap, at, kAppFolder, out[at - 1] != '/') && append(out, cap, at, "quillon.log", true);
  return fits ? at : 0;
}

std::optional<fs::path> cache_folder() { return base_folder("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> update_folder() {
  std::optional<fs::path> cache = cache_folder();
  if (!cache) return std::nullopt;
  return *cache / "updates";
}

std::optional<fs::path> runtime_folder() {
  if (const char* runtime = absolute_variable("XDG_RUNTIME_DIR")) return fs::path(runtime) / kAppFolder;
  std::optional<fs::path> cache = cache_folder();
  if (!cache) return std::nullopt;
  return *cache / "run";
}

}  // namespace quillon
