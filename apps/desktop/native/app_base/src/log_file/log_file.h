// The log step, first of start-up: the application logs plain text lines to standard error, and this
// step makes that stream end in the log file (log_file(), files/app_paths.h:
// $XDG_STATE_HOME/quillon/quillon.log, by default ~/.local/state/quillon/quillon.log) when the
// program was not started from a terminal.
//
//   1. No log place (`HOME` unset or not text, and no absolute `XDG_STATE_HOME`): nothing at all, no
//      folder, no file, no banner, no log record. The crash handlers are still installed so a crash
//      still reports on standard error with status 101.
//   2. Create the log folder (owner-only folders); failures are ignored. A folder another user owns or
//      can write is not used: one line on standard error says why, and the run goes on as in 1, with
//      the banner.
//   3. A log larger than 5,242,880 bytes is renamed to quillon.log.old (replacing it); exactly
//      5,242,880 bytes stays. Failures are ignored. This happens from a terminal too.
//   4. When standard error is not a terminal: open the log for appending (created 0600, never through
//      a symbolic link) and make it descriptor 2. When that fails, standard error stays as inherited.
//   5. Write the banner "--- quillon {version} build {build id} started {time} ---\n" to standard
//      error, {time} being the local time as "%Y-%m-%d %H:%M:%S %z".
//   6. Install the crash handlers with the log record (logging/panic.h).
// Nothing here can stop start-up. Rotation happens only here; during a run the log grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillon {

inline constexpr std::uintmax_t kLogRotateAbove = 5'242'880;

// Renames `log` to the same name with ".old" appended when it is larger than kLogRotateAbove. Returns
// true when it rotated.
bool rotate_log_if_large(const std::filesystem::path& log);

// `t` in local time as "%Y-%m-%d %H:%M:%S %z".
std::string format_local_time(std::time_t t);

// "--- quillon 0.1.3 build {build id} started {time} ---\n"
std::string banner_line(std::time_t now);

// The log step (above). Run once, on the main thread, before any other thread exists.
void open_log_file();

}  // namespace quillon
