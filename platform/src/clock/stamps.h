// Time as the program reports it: millisecond stamps against one process-wide origin, and durations as
// the "… in {}" log lines write them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quillon {

// Whole milliseconds since a monotonic origin taken on the first call in this process, plus 1, so a
// stamp is never 0 and 0 can mean "unset" (capture telemetry, press times, report timings).
std::uint64_t now_ms_stamp();

// The stamp of `at`, a steady-clock instant; instants before the origin give 1.
std::uint64_t ms_stamp_of(std::chrono::steady_clock::time_point at);

// A duration the way a log line reads it: the largest unit that is at least 1 (s, ms, µs, ns) with its
// fraction and no trailing zeros: "1.5s", "42ms", "812.25µs", "999ns". Negative durations read "0ns".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace quillon
