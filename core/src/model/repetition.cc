#include "model/repetition.h"

#include <algorithm>

#include "model/words.h"

namespace quillon {
namespace {

bool is_stripped_mark(char c) { return c == ',' || c == '.' || c == '!' || c == '?'; }

constexpr std::size_t kLongestCycle = 8;
constexpr std::size_t kLeastRepeats = 3;

}  // namespace

std::string word_key(std::string_view text) {
  std::string_view core = trim_white_space(text);
  while (!core.empty() && is_stripped_mark(core.front())) core.remove_prefix(1);
  while (!core.empty() && is_stripped_mark(core.back())) core.remove_suffix(1);
  return to_lower_full(core);
}

std::vector<CollapsedLoop> collapse_repetition_loops(std::vector<SttWord>& words) {
  std::vector<CollapsedLoop> collapsed;
  // Keys are computed once and kept in step with the words as runs are removed.
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const SttWord& word : words) keys.push_back(word_key(word.text));

  for (std::size_t cycle = 1; cycle <= kLongestCycle; ++cycle) {
    for (std::size_t start = 0; start + kLeastRepeats * cycle <= words.size(); ++start) {
      std::size_t repeats = 1;
      while (start + (repeats + 1) * cycle <= words.size() &&
             std::equal(keys.begin() + static_cast<std::ptrdiff_t>(start),
                        keys.begin() + static_cast<std::ptrdiff_t>(start + cycle),
                        keys.begin() + static_cast<std::ptrdiff_t>(start + repeats * cycle))) {
        ++repeats;
      }
      if (repeats < kLeastRepeats) continue;
      const auto first = static_cast<std::ptrdiff_t>(start + cycle);
      const auto last = static_cast<std::ptrdiff_t>(start + repeats * cycle);
      words.erase(words.begin() + first, words.begin() + last);
      keys.erase(keys.begin() + first, keys.begin() + last);
      collapsed.push_back(CollapsedLoop{repeats, cycle});
    }
  }
  return collapsed;
}

std::string collapsed_loop_line(const CollapsedLoop& loop) {
  return "decode: repetition loop collapsed (" + std::to_string(loop.repeats) + "\u00d7 " +
         std::to_string(loop.cycle) + "-word cycle \u2192 1)";
}

}  // namespace quillon
