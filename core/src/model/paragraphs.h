// Paragraphs of a formed text: the pieces between blank lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The text split at every occurrence of two consecutive line feeds, each piece trimmed of Unicode
// white space at both ends, empty pieces left out.
std::vector<std::string> split_paragraphs(std::string_view text);

}  // namespace quillon
