#include "grammar/fuzzy.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "grammar/double_metaphone.h"
#include "model/words.h"

namespace quillon {
namespace {

// Common words that start like the command word. A user dictating about quilting must not trigger
// commands, so these never count, whatever the fuzzy test would say of them.
constexpr std::array<std::string_view, 6> kWakeLookAlikes = {
    "quilt", "quilts", "quilted", "quilting", "quilters", "quilling"};

// What recognisers make of the command word often enough to accept outright, though neither passes
// the fuzzy test (their phonetic codes differ): the surname Yuill, written when the "k" onset is lost,
// and the surname Quilty, written when the command word runs into a following "the".
constexpr std::array<std::string_view, 2> kWakeMishearings = {"yuill", "quilty"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

std::size_t osa_distance(std::u32string_view a, std::u32string_view b) {
  // Three rows suffice: the row two back (for swaps), the previous row and the current one.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> two_back(width), previous(width), current(width);
  for (std::size_t j = 0; j < width; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], two_back[j - 2] + 1);
      }
    }
    std::swap(two_back, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

bool fuzzy_match(std::size_t phonetic_length, std::string_view word, std::string_view target) {
  if (word == target) return true;
  if (word.empty() || target.empty()) return false;
  const std::u32string word_chars = to_code_points(word);
  const std::u32string target_chars = to_code_points(target);
  const std::size_t limit = target_chars.size() < 8 ? 1 : 2;
  // Cheap reject before the quadratic distance: lengths alone can exceed the limit.
  const std::size_t length_gap = word_chars.size() > target_chars.size()
                                     ? word_chars.size() - target_chars.size()
                                     : target_chars.size() - word_chars.size();
  if (length_gap > limit) return false;
  if (osa_distance(word_chars, target_chars) > limit) return false;
  return double_metaphone(word, phonetic_length).primary ==
         double_metaphone(target, phonetic_length).primary;
}

bool is_wake_word(std::size_t phonetic_length, std::string_view word) {
  if (char_count(word) < 5) return false;
  if (contains(kWakeLookAlikes, word)) return false;
  if (contains(kWakeMishearings, word)) return true;
  return fuzzy_match(phonetic_length, word, COMMAND_WORD);
}

}  // namespace quillon
