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

TEST(Words, ToValidUtf8ReplacesEachInvalidSequence) {
  struct Case { std::string in, out; };
  for (const Case& c : {Case{"", ""}, Case{"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"}, Case{"a\xff", "a\ufffd"},
                        Case{"\xe2\x82", "\ufffd"},                  // a truncated sequence is one character
                        Case{"\xed\xa0\x80x", "\ufffd\ufffd\ufffd" "x"},  // an encoded surrogate is not valid
                        Case{"\xc0\xaf", "\ufffd\ufffd"}}) {          // nor is an overlong form
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(to_code_points(to_valid_utf8(c.in)), to_code_points(c.in)) << c.in;
  }
}

TEST(Words, FullCaseMapping) {
  EXPECT_EQ(to_lower_full("ÀÉÎ"), "àéî");
  EXPECT_EQ(to_upper_full("straße"), "STRASSE");
  EXPECT_EQ(char_count("été"), 3u);
}

}  // namespace
}  // namespace quillon
