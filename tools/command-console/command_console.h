// quillon-commands: starts the application without a display (the program's own start-up from the
// store on, windows recorded) and drives its command surface from a script of JSON lines, printing
// each answer and every event the program sends to its windows.
//
//   quillon-commands [--events NAMES] [--engines] [--desktop] [--no-log-file] [--no-dotenv] [SCRIPT]
//
// Steps (one JSON object per line; blank lines skipped):
//   {"cmd": "get_doc", "args": {...}, "window": "main", "id": 7, "wait": true}   -> {"ok": true, "result": ...}
//   {"dictate": "hello world"}                                                 -> {"dictated": 2}
//   {"shortcut": "alt+shift+v", "state": "pressed"}                            -> {"shortcut": ..., "fired": true}
//   {"wait_event": "doc", "window": "main", "timeout_ms": 5000}                -> {"waited": "doc", "ok": true}
//   {"wait_log": "telemetry: library_keep", "timeout_ms": 5000}                -> {"waited_log": ..., "ok": true}
//   {"windows": true}                                                          -> {"windows": [...]}
//   {"save": true}                                                             -> {"saved": true}
//   {"sleep_ms": 400}                                                          -> {"slept": 400}
// Events print as {"event": name, "window": label or "*", "payload": ...} when the shell delivers them.
//
// Exit status: 0; 2 for a bad line (named on standard error; the application still exits properly) or
// bad options; 3 when a wait timed out; 1 when the application cannot start.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.h"

namespace quillon::command_console {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotStart = 1;
inline constexpr int kExitBadScript = 2;
inline constexpr int kExitTimedOut = 3;

inline constexpr const char* kUsage =
    "usage: quillon-commands [--events NAMES] [--engines] [--desktop] [--no-log-file] [--no-dotenv] [SCRIPT]\n";

struct Options {
  std::optional<std::set<std::string, std::less<>>> events;  // absent: every event is printed
  bool engines = false;
  bool desktop = false;
  bool log_file = true;
  bool dotenv = true;
  std::optional<std::string> script;  // absent: standard input
};

// The command line without the program name; the error says what is wrong with it.
Result<Options> parse_options(const std::vector<std::string>& args);

// The whole console; returns the exit status. Owns standard error while it runs (log lines are copied
// from it to the log file and to the standard error it was given).
int run(const Options& options);

}  // namespace quillon::command_console
