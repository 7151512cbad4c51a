#include "model/words.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Words, NormalizeToken) {
  struct Case { const char* word; const char* expected; };
  for (const Case& c : {
           Case{"Quill,", "quill"},
           Case{"«ÉTÉ»", "été"},
           Case{"...", ""},
           Case{"", ""},
           Case{"Don't!", "don't"},
           Case{"(mm-hmm)", "mm-hmm"},
           Case{"ΟΔΟΣ.", "οδος"},    // capital sigma ending the word becomes final sigma
           Case{"ΣΑΣ", "σας"},
           Case{"İstanbul", "i̇stanbul"},  // full mapping: dotted capital I becomes two characters
           Case{"３ｒｄ", "３ｒｄ"},      // wide digits are numeric
           Case{"²", "²"},
           Case{"¿Qué?", "qué"},
           Case{"\xff" "ab\xfe", "ab"},  // invalid bytes are neither letters nor digits
       }) {
    EXPECT_EQ(normalize_token(c.word), c.expected) << c.word;
  }
}

TEST(Words, CoreKeepsCase) {
  EXPECT_EQ(word_core("«Été»,"), "Été");
  EXPECT_EQ(word_core("(mm-hmm)"), "mm-hmm");
  EXPECT_EQ(word_core("?!"), "");
}

TEST(Words, SplitAtUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_words("  Hello,\tworld.\n"), (V{"Hello,", "world."}));
  EXPECT_EQ(split_words("a\u00a0b\u2003c\u3000d"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(split_words("a\u200bb"), (V{"a\u200bb"}));  // zero-width space is not White_Space
  EXPECT_TRUE(split_words(" \u2028 ").empty());
}

TEST(Words, ReservedWordsAreComparedExactly) {
  EXPECT_EQ(RESERVED_WORDS.size(), 37u);
  EXPECT_TRUE(is_reserved_word("last"));
  EXPECT_TRUE(is_reserved_word("into"));
  EXPECT_FALSE(is_reserved_word("Last"));
  EXPECT_FALSE(is_reserved_word("lasts"));
}

TEST(Words, FullCaseMapping) {
  EXPECT_EQ(to_lower_full("ÀÉÎ"), "àéî");
  EXPECT_EQ(to_upper_full("straße"), "STRASSE");
  EXPECT_EQ(char_count("été"), 3u);
}

}  // namespace
}  // namespace quillon
