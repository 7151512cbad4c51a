#include "grammar/fuzzy.h"

#include <gtest/gtest.h>

#include "model/words.h"

namespace quillon {
namespace {

TEST(Fuzzy, OptimalStringAlignmentDistance) {
  struct Case { std::u32string a, b; std::size_t distance; };
  for (const Case& c : {
           Case{U"", U"", 0}, Case{U"", U"abc", 3}, Case{U"scratch", U"scartch", 1},
           Case{U"ca", U"abc", 3},  // no substring edited twice
           Case{U"kitten", U"sitting", 3}, Case{U"redo", U"undo", 2}, Case{U"été", U"ete", 2},
       }) {
    EXPECT_EQ(osa_distance(c.a, c.b), c.distance) << c.distance;
  }
}

TEST(Fuzzy, DistanceLimitsAndSound) {
  struct Case { const char* word; const char* target; bool expected; };
  for (const Case& c : {
           Case{"", "", true},
           Case{"", "undo", false},
           Case{"undo", "", false},
           Case{"redo", "undo", false},        // two edits against a limit of one
           Case{"scrtch", "scratch", true},
           Case{"scartch", "scratch", false},  // one edit (a swap), but "scr" no longer sounds as one
           Case{"undoo", "undo", true},
           Case{"literel", "literal", true},  // 7 characters: one edit
           Case{"litterel", "literal", false},
           Case{"verbatum", "verbatim", true},  // 8 characters: two edits
           Case{"verbatumm", "verbatim", true},
           Case{"nmerals", "numerals", true},
           Case{"contanes", "contains", true},
           Case{"verbatxyz", "verbatim", false},
           Case{"bold", "cold", false},  // one edit, but it does not sound the same
           Case{"bowld", "bold", true},
           Case{"breaks", "brakes", false},  // e-a-k against a-k-e is two edits
           Case{"brake", "brakes", false},
       }) {
    EXPECT_EQ(fuzzy_match(PHONETIC_LENGTH, c.word, c.target), c.expected) << c.word << " ~ " << c.target;
  }
}

TEST(Fuzzy, CommandWord) {
  struct Case { const char* word; bool expected; };
  for (const Case& c : {
           Case{"quill", true},
           Case{"quil", false},  // four letters are never the command word
           Case{"kwil", false},
           Case{"qwill", true},
           Case{"quilt", false}, Case{"quilts", false}, Case{"quilted", false},
           Case{"quilting", false}, Case{"quilters", false}, Case{"quilling", false},
           Case{"yuill", true}, Case{"quilty", true},  // mishearings the fuzzy test alone refuses
           Case{"quell", true},  // one edit and the same sound: the fuzzy test accepts it
           Case{"kuill", true},
           Case{"huill", false},
           Case{"squill", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_wake_word(PHONETIC_LENGTH, c.word), c.expected) << c.word;
  }
  EXPECT_FALSE(fuzzy_match(PHONETIC_LENGTH, "yuill", COMMAND_WORD));
  EXPECT_FALSE(fuzzy_match(PHONETIC_LENGTH, "quilty", COMMAND_WORD));
  EXPECT_TRUE(is_wake_word(PHONETIC_LENGTH, normalize_token("Quill,")));
  EXPECT_TRUE(is_wake_word(PHONETIC_LENGTH, normalize_token("QUILL!")));
}

}  // namespace
}  // namespace quillon
