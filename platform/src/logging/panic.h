// The fatal-error record. Every way the program dies of its own fault ends the same: an explicit
// `panic`, an exception that escapes a thread (the terminate handler), and the fatal signals SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT (the latter also from `abort` and failed assertions).
//
// When a crash happens:
//   1. With the log record switched on (the log step did that because the log had a place at start-up)
//      and a log place still in the environment, the record is appended to the log file (log_file(),
//      read from the environment at the crash; the file is opened, written and closed for this one
//      record, never through a symbolic link; a failure is ignored):
//        "--- PANIC {time} ---\n{description}\n{backtrace}\n"
//      {time} as in the banner ("%Y-%m-%d %H:%M:%S %z", local time); the backtrace one frame a line,
//      "module(symbol+0xoffset) [0xaddress]" (C++ names demangled except inside a signal handler).
//   2. The plain report "thread '{name}' {description}\n" goes to standard error (the log file when
//      the log step redirected it), after the record.
//   3. The process exits with status 101 at once, without running exit handlers.
//
// Descriptions: "panicked at {file}:{line}:{column}:\n{message}" for `panic`;
// "panicked at an uncaught exception of type {type}:\n{what}" (or without the colon and what() when
// the exception is not a std::exception); "terminate called without an active exception";
// "fatal signal {number} ({name}) at address 0x..." for signals.
//
// A crash inside the crash handling of the same thread exits with 101 at once. Stack overflow is
// caught on the thread that installed the handlers (it gets an alternate signal stack); on other
// threads the kernel's default action ends the process.
#pragma once

#include <ctime>
#include <source_location>
#include <string>
#include <string_view>

namespace quillon {

inline constexpr int kPanicExitStatus = 101;

// Installs the terminate handler and the fatal-signal handlers (idempotent). `with_log_record`
// switches the log-file record on; it stays on once on.
void install_panic_hook(bool with_log_record);

// Stops the program: the record, the report and exit status 101, whether or not the hook is
// installed (without it there is no log record).
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// "panicked at {file}:{line}:{column}:\n{message}"
std::string panic_description(std::string_view message, const std::source_location& where);

// Formats `t` as "%Y-%m-%d %H:%M:%S %z" for a zone `gmtoff_seconds` east of UTC, without the C
// library's time-zone machinery (usable inside a signal handler). Writes 25 characters and a NUL to
// `out`, which holds at least 32 bytes; returns the length written.
std::size_t format_time_with_offset(std::time_t t, long gmtoff_seconds, char* out);

}  // namespace quillon
