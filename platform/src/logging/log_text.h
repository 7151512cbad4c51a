// Text from outside the program (window classes, application names, window titles) made safe for one
// field of a log line: another program chooses these names, and must not be able to add lines, send
// control sequences to a terminal that shows the log, write invalid UTF-8 or grow the log without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// Characters kept of an outside name; longer names end in "…".
inline constexpr std::size_t kLogTextChars = 128;

// The first kLogTextChars characters of `text`, escaped as debug_quote escapes them but without the
// quotes: control, format and separator characters other than the space as "\n", "\t", "\u{1b}", a
// backslash or double quote with a backslash before it, and each byte of invalid UTF-8 as "\xHH".
std::string log_text(std::string_view text);

}  // namespace quillon
