// Date and time texts of the built-in values "today" and "now", from the user's patterns in the
// settings field `builtin_formats`.
//
// Patterns are user text, so they never reach the C library's strftime: this formatter knows a fixed
// set of conversions, writes English names whatever the process locale, and refuses a pattern that is
// too long, that holds anything else after a "%", or whose text would grow past a fixed bound. A
// refused pattern gives way to the value's default pattern.
//
//   format_builtin_time("%B %-d, %Y", tm)   -> "March 7, 2025"
//   format_builtin_time("%-I:%M %p", tm)    -> "9:05 AM"
//
// Conversions: %Y year, %C century, %y year in century, %m month, %b %h %B month name, %d %e day of
// month, %j day of year, %a %A weekday name, %u weekday 1-7 from Monday, %w weekday 0-6 from Sunday,
// %H %I hour, %M minute, %S second, %p AM/PM, %P am/pm, %D = %m/%d/%y, %F = %Y-%m-%d, %R = %H:%M,
// %T = %H:%M:%S, %n line feed, %t tab, %% percent sign. Between "%" and a numeric conversion one of
// "-" (no padding), "_" (pad with spaces) or "0" (pad with zeros) may stand.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "records/format_profile_json.h"

namespace quillon {

inline constexpr std::size_t kMaxTimePatternBytes = 64;
inline constexpr std::size_t kMaxTimeTextBytes = 256;

// The text of `pattern` for the broken-down time `tm`; none when the pattern cannot be used (empty,
// too long, an unknown conversion, a field of `tm` out of range, or a text longer than
// kMaxTimeTextBytes).
std::optional<std::string> format_builtin_time(std::string_view pattern, const std::tm& tm);

enum class BuiltinTime { Today, Now };

// "%B %-d, %Y" for today, "%-I:%M %p" for now.
std::string_view default_time_pattern(BuiltinTime value);

// The text of a built-in time value: with the pattern stored under its name ("today", "now") in
// `builtin_formats` when there is one that can be used, else with its default pattern.
std::string builtin_time_text(BuiltinTime value, const StringMap& builtin_formats, const std::tm& tm);

}  // namespace quillon
