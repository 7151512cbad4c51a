/*
 * Renders small run lists and compares the result with what the plain text should hold, first as
 * pieces and then as one string. The main test walks a table in which each row gives the runs and
 * the expected prefix and text pairs. The expected string is built by joining those same pairs, so
 * both rendering functions are held to a single expectation. The second test follows provenance,
 * which the table leaves out of its comparison.
 */
#include "render/plain_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core_testing/test_runs.h"

namespace quillon {
namespace {

// The two addresses must differ: runs "e" and "f" in the link case are neighbours, and each gets
// its own address written out only because their links are unequal.
const std::string L = "https://example.org/a";
const std::string M = "mailto:b@example.org";

// Each run's piece as (prefix, text); the joined text is checked as well.
TEST(PlainText, PrefixesAndTexts) {
  using Pieces = std::vector<std::pair<std::string, std::string>>;
  // One row: the name is printed on failure, the runs are the input, and the pairs are the
  // expected pieces in document order. A document that ends inside a quotation needs one pair more
  // than it has runs, with the closing mark as prefix and an empty text.
  struct Case {
    const char* name;
    std::vector<DocRun> runs;
    Pieces pieces;
  };
  // Rows whose runs share paragraph 0 can still expect a blank line, because a change of block
  // shape separates runs as a new paragraph does: the divider differs from its neighbours only by
  // line, yet has two newlines on both sides. In the first numbered row the utterances are 1, 2,
  // 2, 3, so "more" joins item 2 after a space and "three" starts item 3.
  const std::vector<Case> cases = {
      {"no runs", {}, {}},
      {"one line", {run("hello"), run("world", 0, 0, {}, 2)}, {{"", "hello"}, {" ", "world"}}},
      {"lines and paragraphs", {run("a"), run("b", 0, 1), run("c", 3)}, {{"", "a"}, {"\n", "b"}, {"\n\n", "c"}}},
      {"heading after plain text in one paragraph",
       {run("intro"), run("Title", 0, 0, {K::heading(1)})},
       {{"", "intro"}, {"\n\n", "Title"}}},
      {"heading levels clamp to 1..3 before shapes compare",
       {run("a", 0, 0, {K::heading(0)}), run("b", 0, 0, {K::heading(1)}), run("c", 0, 0, {K::heading(5)}),
        run("d", 0, 0, {K::heading(3)})},
       {{"", "a"}, {" ", "b"}, {"\n\n", "c"}, {" ", "d"}}},
      {"numbered items as utterances of one line",
       {run("one", 0, 0, {K::Numbered}, 1), run("two", 0, 0, {K::Numbered}, 2), run("more", 0, 0, {K::Numbered}, 2),
        run("three", 0, 0, {K::Numbered}, 3)},
       {{"1. ", "one"}, {"\n2. ", "two"}, {" ", "more"}, {"\n3. ", "three"}}},
      {"numbered items on lines of one paragraph",
       {run("one", 0, 0, {K::Numbered}, 1), run("two", 0, 1, {K::Numbered}, 2), run("more", 0, 1, {K::Numbered}, 2),
        run("three", 0, 2, {K::Numbered}, 3)},
       {{"1. ", "one"}, {"\n2. ", "two"}, {" ", "more"}, {"\n3. ", "three"}}},
      {"numbering restarts after a paragraph break",
       {run("a", 0, 0, {K::Numbered}, 1), run("b", 1, 0, {K::Numbered}, 2)},
       {{"1. ", "a"}, {"\n\n1. ", "b"}}},
      {"a change of list kind starts a new item and a new count",
       {run("a", 0, 0, {K::Numbered}), run("b", 0, 0, {K::List}), run("c", 0, 0, {K::Check}),
        run("d", 0, 0, {K::Numbered})},
       {{"1. ", "a"}, {"\n- ", "b"}, {"\n- ", "c"}, {"\n1. ", "d"}}},
      {"the innermost list mark decides", {run("a", 0, 0, {K::Numbered, K::List})}, {{"- ", "a"}}},
      {"quoted stretch in the middle",
       {run("he"), run("go", 0, 0, {K::Quote}), run("now", 0, 0, {K::Quote}), run("said", 0, 1)},
       {{"", "he"}, {" \u201C", "go"}, {" ", "now"}, {"\u201D\n", "said"}}},
      {"document ending inside a quoted list item",
       {run("a"), run("b", 0, 0, {K::Quote, K::Numbered})},
       {{"", "a"}, {"\n1. \u201C", "b"}, {"\u201D", ""}}},
      {"divider in its own paragraph",
       {run("a"), divider(0, 1), run("b", 0, 2)},
       {{"", "a"}, {"\n\n", "\u2014\u2014\u2014"}, {"\n\n", "b"}}},
      {"a link is written once after the runs sharing it",
       {run("a", 0, 0, {}, 1, L), run("b", 0, 0, {}, 1, L), run("c", 0, 0, {}, 1, L), run("d"),
        run("e", 0, 0, {}, 1, M), run("f", 0, 0, {}, 1, L)},
       {{"", "a"}, {" ", "b"}, {" ", "c (" + L + ")"}, {" ", "d"}, {" ", "e (" + M + ")"}, {" ", "f (" + L + ")"}}},
      {"inline marks, code and verbatim leave no trace but code stands apart",
       {run("a", 0, 0, {K::Bold, K::Italic}), run("b", 0, 0, {K::Strike, K::Verbatim}), run("c", 0, 0, {K::Code}),
        run("d", 0, 0, {K::Code})},
       {{"", "a"}, {" ", "b"}, {"\n\n", "c"}, {" ", "d"}}},
  };
  for (const Case& c : cases) {
    Pieces got;
    std::string joined;
    for (const TextPiece& piece : render_pieces(c.runs)) got.emplace_back(piece.prefix, piece.text);
    for (const auto& [prefix, text] : c.pieces) joined += prefix + text;
    // The pairs are compared as a whole vector, so a missing or surplus piece fails as well as a
    // wrong one. The row name is streamed because the loop sets no trace.
    EXPECT_EQ(got, c.pieces) << c.name;
    EXPECT_EQ(render_plain_text(c.runs), joined) << c.name;
  }
}

// The closing quotation mark belongs to no run of its own, so its piece must take the provenance
// of the last run.
TEST(PlainText, PiecesKeepTheirRunsProvenance) {
  std::vector<DocRun> runs = {run("a"), run("b", 0, 0, {K::Quote})};
  // Different kinds and numbers are used so that a piece carrying its neighbour's provenance would
  // be noticed.
  runs[0].provenance = Provenance::word(4);
  runs[1].provenance = Provenance::event(9);
  const std::vector<TextPiece> pieces = render_pieces(runs);
  // This has to stop the test on a wrong count, since the lines below index up to the third piece.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].provenance, Provenance::word(4));
  EXPECT_EQ(pieces[1].provenance, Provenance::event(9));
  EXPECT_EQ(pieces[2].provenance, Provenance::event(9));  // the closing quote
}

}  // namespace
}  // namespace quillon
