// Quoting for diagnostic texts and error messages: a text in double quotes, with a backslash before
// a double quote or a backslash, \t \r \n \0 for those characters, \u{hex} for other control and
// non-printable characters (format characters, separators other than the space, unassigned code
// points, a combining mark opening the text) and \xHH for each byte of an invalid UTF-8 sequence.
// Printable non-ASCII characters are written as they are.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

std::string debug_quote(std::string_view text);

}  // namespace quillon
