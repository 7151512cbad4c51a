#include "model/repetition.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillon {
namespace {

std::vector<SttWord> words_of(const std::string& text) {
  std::vector<SttWord> words;
  std::istringstream in(text);
  std::uint64_t at = 0;
  for (std::string word; in >> word; at += 100) words.push_back(SttWord{word, at, at + 80, 0.5f});
  return words;
}

std::string text_of(const std::vector<SttWord>& words) {
  std::string text;
  for (const SttWord& word : words) text += (text.empty() ? "" : " ") + word.text;
  return text;
}

TEST(WordKey, TrimsStripsMarksAndLowerCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Hello, ", "hello"}, {"?!yes!.", "yes"}, {"...", ""}, {"don't", "don't"},
      {"\u00c9T\u00c9.", "\u00e9t\u00e9"}, {"\"Quoted\"", "\"quoted\""}, {"\u03a3\u039f\u03a3", "\u03c3\u03bf\u03c2"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(word_key(text), key) << text;
}

TEST(CollapseRepetitionLoops, KeepsOneCopyOfThreeOrMore) {
  struct Case {
    std::string words;
    std::string result;
    std::vector<CollapsedLoop> collapsed;
  };
  const Case cases[] = {
      {"a b a b a b c", "a b c", {{3, 2}}},
      {"go go", "go go", {}},
      {"yes Yes! YES", "yes", {{3, 1}}},
      {"x the the the the y y y", "x the y", {{4, 1}, {3, 1}}},
      {"one two one two", "one two one two", {}},
      // an eight-word cycle is the longest looked for
      {"1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8", {{3, 8}}},
      {"1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9",
       "1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<SttWord> words = words_of(c.words);
    EXPECT_EQ(collapse_repetition_loops(words), c.collapsed) << c.words;
    EXPECT_EQ(text_of(words), c.result) << c.words;
  }
}

TEST(CollapseRepetitionLoops, TheFirstCopyKeepsItsTiming) {
  std::vector<SttWord> words = words_of("so so so fine");
  words[0].confidence = 0.9f;
  ASSERT_EQ(collapse_repetition_loops(words).size(), 1u);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (SttWord{"so", 0, 80, 0.9f}));
  EXPECT_EQ(words[1].start_ms, 300u);
}

TEST(CollapseRepetitionLoops, LogLineNamesRepeatsAndCycle) {
  EXPECT_EQ(collapsed_loop_line({3, 2}), "decode: repetition loop collapsed (3\u00d7 2-word cycle \u2192 1)");
}

}  // namespace
}  // namespace quillon
