#include "fold/spoken_numbers.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "model/words.h"

namespace quillon {
namespace {

// Longer runs are rare in dictation and would let a misheard stretch of speech swallow a sentence.
constexpr std::size_t kMaxWords = 10;
// A pause this long means the speaker meant separate numbers ("twenty ... five").
constexpr std::uint64_t kPauseMs = 600;
constexpr std::int64_t kMaxValue = 999999;

struct WordValue {
  std::string_view word;
  int value;
};

constexpr std::array<WordValue, 21> kUnits = {{
    {"zero", 0},     {"oh", 0},        {"one", 1},       {"two", 2},        {"three", 3},
    {"four", 4},     {"five", 5},      {"six", 6},       {"seven", 7},      {"eight", 8},
    {"nine", 9},     {"ten", 10},      {"eleven", 11},   {"twelve", 12},    {"thirteen", 13},
    {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18},
    {"nineteen", 19},
}};

constexpr std::array<WordValue, 8> kTens = {{
    {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
    {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
}};

template <std::size_t N>
std::optional<int> lookup(const std::array<WordValue, N>& table, std::string_view word) {
  for (const WordValue& entry : table) {
    if (entry.word == word) return entry.value;
  }
  return std::nullopt;
}

std::optional<int> units_value(std::string_view word) { return lookup(kUnits, word); }
std::optional<int> tens_value(std::string_view word) { return lookup(kTens, word); }

// A units word that stands for one digit, "oh" and "zero" included.
std::optional<int> digit_value(std::string_view word) {
  const auto value = units_value(word);
  if (value && *value < 10) return value;
  return std::nullopt;
}

bool is_ascii_digits(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Byte offsets of the first alphanumeric character and just past the last one; both equal the
// text's size when it has none.
std::pair<std::size_t, std::size_t> core_bounds(std::string_view text) {
  const std::string_view core = word_core(text);
  if (core.empty()) return {text.size(), text.size()};
  const auto first = static_cast<std::size_t>(core.data() - text.data());
  return {first, first + core.size()};
}

// A tens word with an optional single-digit unit after it, or a units word.
struct Group {
  int value;
  std::size_t words;
};

std::optional<Group> group_at(const std::vector<std::string>& w, std::size_t k) {
  if (k >= w.size()) return std::nullopt;
  if (const auto tens = tens_value(w[k])) {
    if (k + 1 < w.size()) {
      if (const auto unit = digit_value(w[k + 1])) return Group{*tens + *unit, 2};
    }
    return Group{*tens, 1};
  }
  if (const auto unit = units_value(w[k])) return Group{*unit, 1};
  return std::nullopt;
}

struct Parsed {
  std::string digits;
  std::size_t consumed;
};

// "nineteen eighty four", "twenty twenty one", "nineteen ten", "nineteen oh five".
std::optional<Parsed> parse_year(const std::vector<std::string>& w, int first) {
  if (w.size() < 2) return std::nullopt;
  if (const auto tens = tens_value(w[1])) {
    int second = *tens;
    std::size_t consumed = 2;
    if (w.size() > 2) {
      if (const auto unit = digit_value(w[2])) {
        second += *unit;
        consumed = 3;
      }
    }
    return Parsed{std::to_string(first * 100 + second), consumed};
  }
  if (const auto teen = units_value(w[1]); teen && *teen >= 10) {
    return Parsed{std::to_string(first * 100 + *teen), 2};
  }
  if (w[1] == "oh" && w.size() > 2) {
    if (const auto unit = digit_value(w[2])) return Parsed{std::to_string(first * 100 + *unit), 3};
  }
  return std::nullopt;
}

std::optional<Parsed> parse_words(const std::vector<std::string>& w) {
  const std::size_t n = w.size();
  std::int64_t value = 0;
  std::size_t k = 0;

  if (is_ascii_digits(w[0])) {
    // A written number stands alone: "5 hundred" is not five hundred.
    for (const char c : w[0]) value = std::min(value * 10 + (c - '0'), kMaxValue + 1);
    if (value > kMaxValue) return std::nullopt;
    k = 1;
  } else {
    const auto first = group_at(w, 0);
    if (!first) return std::nullopt;
    if ((first->value == 19 || first->value == 20) && first->words == 1) {
      if (auto year = parse_year(w, first->value)) return year;
    }
    std::int64_t total = 0;
    std::int64_t current = first->value;
    k = first->words;
    while (k < n) {
      const std::string& word = w[k];
      if (const auto group = group_at(w, k)) {
        // "one hundred five" adds, "nineteen five" does not; a zero adds nothing either way.
        if (current % 100 != 0 && group->value != 0) break;
        current += group->value;
        k += group->words;
      } else if (word == "hundred") {
        if (current < 1 || current > 99) break;
        current *= 100;
        ++k;
      } else if (word == "thousand") {
        if (current < 1 || current > 999) break;
        total += current * 1000;
        current = 0;
        ++k;
      } else if (word == "and") {
        // Only "hundred and" or "thousand and" read as part of a number; "five and six" is a list.
        const bool joins = (current != 0 && current % 100 == 0) || total != 0;
        if (!joins || k + 1 >= n || !(tens_value(w[k + 1]) || units_value(w[k + 1]))) break;
        ++k;  // stays taken even when the word after it cannot be
      } else {
        break;
      }
    }
    value = total + current;
    if (value > kMaxValue) return std::nullopt;
  }

  std::string digits = std::to_string(value);
  if (k < n && w[k] == "point") {
    std::string fraction;
    std::size_t j = k + 1;
    for (; j < n; ++j) {
      if (const auto digit = digit_value(w[j])) {
        fraction += static_cast<char>('0' + *digit);
      } else if (is_ascii_digits(w[j])) {
        fraction += w[j];
      } else {
        break;
      }
    }
    if (!fraction.empty()) {
      digits += '.';
      digits += fraction;
      k = j;
    }
  }
  return Parsed{std::move(digits), k};
}

}  // namespace

bool is_number_word(std::string_view word) {
  return units_value(word) || tens_value(word) || word == "and" || word == "point" || word == "hundred" ||
         word == "thousand" || is_ascii_digits(word);
}

std::optional<SpokenNumber> parse_spoken_number(std::span<const Token> tokens, std::size_t start,
                                                const NumberBarriers& barriers) {
  std::vector<std::string> words;
  for (std::size_t j = start; j < tokens.size() && j < start + kMaxWords; ++j) {
    const Token& token = tokens[j];
    if (barriers.excluded(token)) break;
    if (j > start) {
      const Token& prev = tokens[j - 1];
      if (barriers.break_between(prev.seq, token.seq)) break;
      if (token.utterance_id != prev.utterance_id) break;
      // Recognisers can report overlapping words; an overlap is no pause.
      const std::uint64_t gap = token.t_start_ms > prev.t_end_ms ? token.t_start_ms - prev.t_end_ms : 0;
      if (gap >= kPauseMs) break;
    }
    std::string word = normalize_token(token.text);
    if (!is_number_word(word)) break;
    words.push_back(std::move(word));
  }
  if (words.empty()) return std::nullopt;

  auto parsed = parse_words(words);
  if (!parsed) return std::nullopt;
  // A number already written in digits keeps its own text; only a changed spelling ("007") folds.
  if (parsed->consumed == 1 && parsed->digits == words[0]) return std::nullopt;

  const std::string_view first = tokens[start].text;
  const std::string_view last = tokens[start + parsed->consumed - 1].text;
  SpokenNumber number;
  number.text = std::string(first.substr(0, core_bounds(first).first));
  number.text += parsed->digits;
  number.text += last.substr(core_bounds(last).second);
  number.consumed = parsed->consumed;
  return number;
}

}  // namespace quillon
