/*
 * Turns steady-clock instants into millisecond stamps and durations into short text. Both stamp
 * functions count from one function-local static, fixed on first use, so stamps taken anywhere in
 * the process can be subtracted.
 */
#include "clock/stamps.h"

namespace quillon {

namespace {

std::chrono::steady_clock::time_point origin() {
  static const std::chrono::steady_clock::time_point first = std::chrono::steady_clock::now();
  return first;
}

}  // namespace

std::uint64_t ms_stamp_of(std::chrono::steady_clock::time_point at) {
  const auto since = at - origin();
  if (since.count() < 0) return 1;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + 1;
}

std::uint64_t now_ms_stamp() {
  // Fixes the origin before the clock is read; otherwise the first call would read an instant
  // earlier than its own origin.
  origin();
  return ms_stamp_of(std::chrono::steady_clock::now());
}

std::string format_duration(std::chrono::nanoseconds duration) {
  const std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  struct Unit {
    std::uint64_t size;
    const char* name;
    int digits;  // of the fraction
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "µs", 3}};
  for (const Unit& unit : kUnits) {
    if (ns < unit.size) continue;
    std::string text = std::to_string(ns / unit.size);
    std::uint64_t fraction = ns % unit.size;
    if (fraction != 0) {
      std::string digits = std::to_string(fraction);
      // Restores leading zeros the remainder lost: 2'000'000'001 leaves 1, padded to 000000001. A
      // nonzero fraction also guarantees the trimming loop stops.
      digits.insert(0, static_cast<std::size_t>(unit.digits) - digits.size(), '0');
      while (digits.back() == '0') digits.pop_back();
      text += "." + digits;
    }
    return text + unit.name;
  }
  return std::to_string(ns) + "ns";
}

}  // namespace quillon
