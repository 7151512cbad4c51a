/*
 * Reduces text to a comparison key of lower-case letters, digits and single blanks, and converts
 * timed words into parser words that carry the pause before them.
 */
#include "local_backend/word_text.h"

#include <algorithm>

#include "model/words.h"
#include "util/utf8.h"

namespace quillon {
namespace {

// Times are unsigned, so overlapping or out-of-order words must give 0 here instead of wrapping to
// a huge pause.
std::uint64_t gap(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

}  // namespace

std::string normalize_for_compare(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string one;
  for (const char32_t c : to_code_points(text)) {
    if (c >= U'A' && c <= U'Z') {
      out.push_back(static_cast<char>(c + 32));
      continue;
    }
    if (c < 0x80 && ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'))) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    one.clear();
    append_utf8(one, c);
    // A single character has a core exactly when it is Alphabetic or Numeric.
    if (c >= 0x80 && !word_core(one).empty()) {
      out += to_lower_full(one);
    } else if (!out.empty() && out.back() != ' ') {
      // A blank is added only after a non-blank, which drops leading separators and collapses
      // runs; the loop below removes the one that may trail.
      out.push_back(' ');
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<ParseWord> words_to_parse_words(const std::vector<SttWord>& words, bool use_base, std::uint64_t base_ms) {
  std::vector<ParseWord> out;
  out.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint64_t pause = 0;
    if (i == 0) {
      // The 400 ms cap does not apply to the first word, whose pause has a lower bound of 800 ms
      // instead.
      pause = use_base ? std::max(gap(words[0].start_ms, base_ms), kFirstWordPauseMs) : kFirstWordPauseMs;
    } else {
      pause = std::min(gap(words[i].start_ms, words[i - 1].end_ms), kLongestInnerPauseMs);
    }
    out.push_back(ParseWord{words[i].text, pause});
  }
  return out;
}

}  // namespace quillon
