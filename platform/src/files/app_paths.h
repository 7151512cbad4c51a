// Where the program keeps its files, after the XDG base directories:
//   database, models   $XDG_DATA_HOME/quillon    (default ~/.local/share/quillon)
//   log                $XDG_STATE_HOME/quillon   (default ~/.local/state/quillon)
//   downloaded updates $XDG_CACHE_HOME/quillon   (default ~/.cache/quillon)
//   runtime files      $XDG_RUNTIME_DIR/quillon  (else "run" in the cache folder)
// A variable that is unset, empty or relative is ignored, as the XDG rules say, and the default under
// `HOME` applies. `HOME` counts when it is set and valid text. Without `HOME` the database falls back
// to the working directory, the models to "models" there, and the log, the cache and the runtime
// folder have no place.
// `QUILLON_DB` overrides the database file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace quillon {

// $XDG_DATA_HOME/quillon, else HOME/.local/share/quillon, else ./.local/share/quillon.
std::filesystem::path data_folder();
// The database file: `QUILLON_DB` when set and not empty, used unchanged (a relative path, a "file:"
// URI or ":memory:"), else data_folder()/quillon.sqlite. An empty `QUILLON_DB` counts as unset:
// SQLite would take an empty name for a private temporary database.
std::filesystem::path database_file();
// data_folder()/models; "models" (relative) without `XDG_DATA_HOME` and `HOME`.
std::filesystem::path models_folder();

// $XDG_STATE_HOME/quillon, else HOME/.local/state/quillon; none without either.
std::optional<std::filesystem::path> state_folder();
// state_folder()/quillon.log
std::optional<std::filesystem::path> log_file();
// The log file's path written into `out` (capacity `cap`, NUL-terminated) from the environment as it
// is now; returns the length, or 0 when there is no log place or it does not fit. Async-signal-safe.
std::size_t log_file_into(char* out, std::size_t cap);

// $XDG_CACHE_HOME/quillon, else HOME/.cache/quillon; none without either.
std::optional<std::filesystem::path> cache_folder();
// cache_folder()/updates
std::optional<std::filesystem::path> update_folder();

// $XDG_RUNTIME_DIR/quillon, else cache_folder()/run; none without either.
std::optional<std::filesystem::path> runtime_folder();

}  // namespace quillon
