// Test helper: parse words from a line; "~650" before a word sets that word's pause.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/parser_context.h"
#include "model/words.h"

namespace quillon::testing_support {

// Every word after the first gets `pause` unless "~N" before it says otherwise; the first gets 0.
inline std::vector<ParseWord> words(std::string_view line, std::uint64_t pause = 0) {
  std::vector<ParseWord> out;
  std::optional<std::uint64_t> next;
  for (std::string_view w : split_words(line)) {
    if (w.starts_with('~')) {
      next = std::stoull(std::string(w.substr(1)));
      continue;
    }
    out.push_back(ParseWord{std::string(w), next.value_or(out.empty() ? 0 : pause)});
    next.reset();
  }
  return out;
}

}  // namespace quillon::testing_support
