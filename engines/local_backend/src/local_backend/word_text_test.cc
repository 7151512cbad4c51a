/*
 * Checks both text helpers with tables of inputs and expected results, covering separators,
 * non-ASCII letters and digits, and the limits on pauses.
 */
#include "local_backend/word_text.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(NormalizeForCompare, LettersAndDigitsLowerCasedOtherRunsOneBlank) {
  // The apostrophe in "don't" separates like any other punctuation, and text made only of
  // separators normalizes to nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, World!", "hello world"},
      {"  --Hi--  there  ", "hi there"},
      {"ABC xyz 123", "abc xyz 123"},
      {"\u00c9t\u00c9 \u00e0 Z\u00dcRICH", "\u00e9t\u00e9 \u00e0 z\u00fcrich"},
      {"don't", "don t"},
      {"\u0130", "i\u0307"},  // full mapping: one character may become two
      {"\u0661\u0662\u00b3", "\u0661\u0662\u00b3"},  // Numeric beyond ASCII stays
      {"...!?", ""},
      {"", ""},
  };
  for (const auto& [text, normalized] : cases) EXPECT_EQ(normalize_for_compare(text), normalized) << text;
}

TEST(WordsToParseWords, PausesFromTheBaseAndBetweenWords) {
  const std::vector<SttWord> words = {{"Hello", 5000, 5400, 1.0f}, {"there", 6600, 7000, 1.0f},
                                      {"you", 7100, 7300, 1.0f}, {"all", 7200, 7500, 1.0f}};
  // The first word starts at 5000: base 1000 gives 4000, base 4500 gives 500 and is raised to 800,
  // and base 9000 lies after the word, so its gap of 0 also becomes 800. Without the base, its
  // value has no effect.
  const struct {
    bool use_base;
    std::uint64_t base_ms;
    std::uint64_t first_pause;
  } cases[] = {{true, 1000, 4000}, {true, 4500, 800}, {true, 9000, 800}, {false, 1000, 800}};
  for (const auto& c : cases) {
    const std::vector<ParseWord> parsed = words_to_parse_words(words, c.use_base, c.base_ms);
    // 1,200 ms gap capped at 400; 100 ms kept; an overlap counts as no pause.
    const std::vector<ParseWord> expected = {
        {"Hello", c.first_pause}, {"there", 400}, {"you", 100}, {"all", 0}};
    EXPECT_EQ(parsed, expected) << c.base_ms;
  }
  EXPECT_TRUE(words_to_parse_words({}, true, 0).empty());
}

}  // namespace
}  // namespace quillon
