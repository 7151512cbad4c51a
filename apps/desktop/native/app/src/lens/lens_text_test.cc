/*
 * Checks how selections are cut into lines and put back together, largely through tables of small
 * inputs. Selections that hold text pass through `imported`, which normalises line breaks first,
 * so the expected separators contain line feeds and no carriage returns. The restore test feeds
 * edited paragraph lists to lens_restore_original_lines and compares the whole replacement,
 * spacing included.
 */
#include "lens/lens_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

using Lines = std::vector<std::string>;

// A selection without text fails the expectation but still yields an empty LensOriginal, so the
// test carries on instead of reading an empty optional.
LensOriginal imported(const std::string& selection) {
  std::optional<LensOriginal> original = lens_original_of(LensRead{normalize_line_breaks(selection), "ax"});
  EXPECT_TRUE(original.has_value()) << selection;
  return original.value_or(LensOriginal{});
}

TEST(LensImport, CutsTheSelectionIntoLinesAndTheWhiteSpaceAroundThem) {
  // Both CR LF pairs and the indent of the second line end up in one separator. The double space
  // inside "thanks  so much" stays in the line and disappears only from its normalised form.
  const LensOriginal original = imported("  Dear Sam,\r\n\r\n  thanks  so much \n");
  EXPECT_EQ(original.raw, "  Dear Sam,\n\n  thanks  so much \n");
  EXPECT_EQ(original.leading, "  ");
  EXPECT_EQ(original.lines, (Lines{"Dear Sam,", "thanks  so much"}));
  EXPECT_EQ(original.separators, (Lines{"\n\n  "}));
  EXPECT_EQ(original.trailing, " \n");
  EXPECT_EQ(original.normalized, (Lines{"Dear Sam,", "thanks so much"}));
  EXPECT_EQ(original.read_strategy, "ax");
  EXPECT_EQ(lens_word_count(original), 5u);
  EXPECT_EQ(lens_original_formed(original), "Dear Sam,\n\nthanks so much");
}

TEST(LensImport, ShapesOfSelections) {
  struct Case {
    std::string selection;
    Lines lines;
    Lines separators;
  };
  // Each lone CR becomes its own line feed, so "\r\r" makes a separator of two. U+2028 counts as
  // white space but does not cut: it is trimmed off after "word" and leaves one line and no
  // separator.
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}, {"\n"}},
      {"a\rb\r\rc", {"a", "b", "c"}, {"\n", "\n\n"}},
      {"one\t\u00A0\nthree", {"one", "three"}, {"\t\u00A0\n"}},
      {"\u3000word\u2028", {"word"}, {}},
      {"x \n \n y", {"x", "y"}, {" \n \n "}},
  };
  for (const Case& c : cases) {
    const LensOriginal original = imported(c.selection);
    EXPECT_EQ(original.lines, c.lines) << c.selection;
    EXPECT_EQ(original.separators, c.separators) << c.selection;
  }
  // These bypass `imported`, whose expectation would fail on them. The carriage return needs no
  // normalising here, as it is white space like the rest.
  for (const std::string blank : {"", " ", "\n\r\n", "\t \u00A0\u2003\n"})
    EXPECT_FALSE(lens_original_of(LensRead{blank, "ax"}).has_value()) << "[" << blank << "]";
}

TEST(LensWords, SplitAtUnicodeWhiteSpace) {
  // U+00A0 and U+2009 take several bytes in UTF-8, so a split at ASCII spaces alone would leave
  // "a", "b" and "c" in one word.
  const std::vector<std::string_view> words = collect_words("  a\u00A0b\u2009c\n\td  ");
  EXPECT_EQ(words, (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_TRUE(collect_words(" \u3000 ").empty());
}

TEST(LensRestore, UntouchedLinesComeBackByteForByte) {
  const LensOriginal letter = imported("  Dear Sam,\n\n  thanks  so much \n");
  // The separators are "\n\n  " and "\n    ", and their difference shows which gap was used. With
  // the middle line deleted, "C  three" becomes paragraph 1 and takes gap 0, so it is indented by
  // two spaces and not four.
  const LensOriginal three = imported("A  one\n\n  B two\n    C  three");
  const LensOriginal twins = imported("same line\nother\nsame  line");
  // A single line leaves no separators, so an added paragraph follows "\n\n". With no paragraphs
  // at all, the two leading spaces and the trailing one remain, which makes the three-space
  // result.
  const LensOriginal single = imported("  Only  line ");
  struct Case {
    const LensOriginal* original;
    Lines paragraphs;
    std::string replacement;
  };
  const Case cases[] = {
      // The four examples of the letter.
      {&letter, {"Dear Sam,", "thanks so much"}, "  Dear Sam,\n\n  thanks  so much \n"},
      {&letter, {"Dear Sam,", "many thanks"}, "  Dear Sam,\n\n  many thanks \n"},
      {&letter, {"Dear Sam,", "thanks so much", "See you"}, "  Dear Sam,\n\n  thanks  so much\n\n  See you \n"},
      {&letter, {"thanks so much", "Dear Sam,"}, "  thanks  so much\n\n  Dear Sam, \n"},
      // An edited middle line keeps both separators and the lines around it.
      {&three, {"A one", "B changed", "C three"}, "A  one\n\n  B changed\n    C  three"},
      // A deleted line: the rest joined by position.
      {&three, {"A one", "C three"}, "A  one\n\n  C  three"},
      // Each original line is used once, the first unused one first.
      {&twins, {"same line", "same line", "other"}, "same line\nsame  line\nother"},
      {&twins, {"other", "same line", "same line", "same line"}, "other\nsame line\nsame  line\nsame line"},
      // A case-only change is new text.
      {&letter, {"dear sam,", "thanks so much"}, "  dear sam,\n\n  thanks  so much \n"},
      // A paragraph after a single line goes after a blank line.
      {&single, {"Only line", "Added"}, "  Only  line\n\nAdded "},
      {&single, {}, "   "},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& p : c.paragraphs) joined += "[" + p + "]";
    EXPECT_EQ(lens_restore_original_lines(*c.original, c.paragraphs), c.replacement) << joined;
  }
}

}  // namespace
}  // namespace quillon
