/*
 * Checks the fold from scratch by building small sessions of speech and events and folding them
 * with a 2000 ms paragraph gap. Most layout rules are table rows that compare a text picture of
 * the document; marks, links, provenance, token fields and numbering are checked on the DocView
 * itself. Token seqs and event seqs both count from 0 in the order the session adds them, and the
 * patches and expected values refer to those numbers.
 */
#include "fold/fold.h"

#include <gtest/gtest.h>

#include "core_testing/fold_test_support.h"

namespace quillon {
namespace {

using namespace testing_support;

// One row of a table. In `expected`, ¶n starts paragraph n, a slash starts a new line within it
// and --- stands for a divider; `what` is printed when the row fails.
struct LayoutCase {
  std::string what;
  Session session;
  std::string expected;
};

// The rows are written for a gap of 2000 ms, so another value here would upset the pause cases. A
// failing row does not stop the ones after it.
void expect_layouts(const std::vector<LayoutCase>& cases) {
  for (const LayoutCase& c : cases) {
    const DocView doc = fold_session(c.session.tokens, c.session.events, 2000);
    EXPECT_EQ(layout(doc), c.expected) << c.what;
  }
}

const BlockKind kItalic(BlockKind::Italic);
const BlockKind kQuote(BlockKind::Quote);
const BlockKind kList(BlockKind::List);

// An automatic paragraph needs a pause of at least the gap and an utterance id exactly one higher.
// So 2000 ms splits and 1999 does not, while 2500 ms does not split within one utterance or
// between ids two apart. Literal flow, spoken breaks and an open list each switch it off, from the
// place where they take effect.
TEST(FoldWalk, ParagraphsFromPausesBreaksAndDividers) {
  expect_layouts({
      {"a pause of exactly the gap between utterances", Session().say("one two").say("three", 2000), "¶0 one two ¶1 three"},
      {"one millisecond less", Session().say("one two").say("three", 1999), "¶0 one two three"},
      {"the gap inside one utterance", Session().say("one two").say("three", 2500, 0), "¶0 one two three"},
      {"utterance ids two apart", Session().say("one").say("two", 2500, 2), "¶0 one two"},
      {"spoken breaks", Session().say("a b").op({para_break(0), line_break(1)}).say("c"), "¶0 a ¶1 b / c"},
      {"a line break after the last word does nothing", Session().say("a").op({line_break(0)}), "¶0 a"},
      {"a divider after the last word", Session().say("a b").op({divider(1)}), "¶0 a b ¶1 ---"},
      {"two dividers between two words", Session().say("a b").op({divider(0), divider(0)}), "¶0 a ¶1 --- ¶2 --- ¶3 b"},
      {"a divider before the first word shares its paragraph",
       Session().say("gone").say("b").op({divider(0)}).add(EventPayload{EventPayload::Scratch{{0}}}), "¶0 --- b"},
      {"no auto paragraph in literal flow",
       Session().add(flow({std::nullopt, true, std::nullopt})).say("one").say("two", 3000), "¶0 one two"},
      {"no auto paragraph with spoken breaks",
       Session().add(flow({BreakMode::Spoken, std::nullopt, std::nullopt})).say("one").say("two", 3000).op({para_break(1)})
           .say("three"),
       "¶0 one two ¶1 three"},
      {"no auto paragraph inside a list", Session().add(open_block(kList, "blk-0")).say("one").say("two", 3000),
       "¶0 one two"},
      {"the flow applies from its position",
       Session().say("one").say("two", 3000).add(flow({std::nullopt, true, std::nullopt})).say("three", 3000),
       "¶0 one ¶1 two three"},
      {"a scratched utterance neither shows nor starts a paragraph",
       Session().say("one").say("gone", 3000).say("two", 100).add(EventPayload{EventPayload::Scratch{{1}}}),
       "¶0 one two"},
  });
}

// Precedence differs by kind. Of two span replacements starting at one word the earlier event
// wins, and a span goes before a rich one, but of two single-word replaces the later wins. Covered
// words are skipped whole: once X stands for words 3 to 5, a replacement starting at word 4 is not
// reached.
TEST(FoldWalk, Replacements) {
  expect_layouts({
      {"a span replacement covers its words",
       Session().say("w0 w1 w2 w3 w4 w5 w6").op({replace_span(3, 5, "X"), replace_span(4, 4, "never")}),
       "¶0 w0 w1 w2 X w6"},
      {"of two at one word the earlier event wins",
       Session().say("w0 w1 w2").op({replace_span(1, 1, "first")}).op({replace_span(1, 2, "second")}),
       "¶0 w0 first w2"},
      {"a replacement starting at a hidden word applies",
       Session().say("w0 w1 w2").op({hide(1)}).op({replace_span(1, 1, "R")}), "¶0 w0 R w2"},
      {"one starting at a scratched word does not",
       Session().say("w0").say("w1").say("w2").op({replace_span(1, 2, "R")}).add(EventPayload{EventPayload::Scratch{{1}}}),
       "¶0 w0 w2"},
      {"span before rich at one word",
       Session().say("w0 w1").op({replace_rich(0, 0, {RichPart{"rich", {}, {}, false, false}}), replace_span(0, 0, "span")}),
       "¶0 span w1"},
      {"rich parts with breaks",
       Session().say("w0 w1 w2").op({replace_rich(1, 1, {RichPart{"a", {}, {}, true, true}, RichPart{"b", {}, {}, false, true},
                                                        RichPart{"c", {}, {}, true, false}})}),
       "¶0 w0 a / b ¶1 c w2"},
      {"an empty rich replacement removes its words", Session().say("w0 w1 w2").op({replace_rich(0, 1, {})}), "¶0 w2"},
      {"the later replace of a word wins", Session().say("w0").op({replace(0, "a")}).op({replace(0, "b")}), "¶0 b"},
      {"an undone replace is left out",
       Session().say("w0").op({replace(0, "a")}).add(EventPayload{EventPayload::Undo{{0}}}), "¶0 w0"},
      {"a pending replace is left out", Session().say("w0").op({replace(0, "a")}).op({hide(0)}).add(
           EventPayload{EventPayload::Undo{{1}}}), "¶0 a"},
  });
}

TEST(FoldWalk, MarksAndLinks) {
  Session s;
  s.add(open_block(kQuote, "blk-0"))
      .say("w0 w1 w2 w3")
      .op({wrap(kItalic, 0, 3), wrap(kItalic, 1, 3), unwrap(kItalic, 1, 1), wrap(BlockKind::heading(2), 2, 3),
           unwrap(BlockKind::heading(1), 3, 3), clear_format(3, 3)})
      .op({set_link(0, 2, "https://a.example"), set_link(1, 3, "https://b.example"), set_link(2, 2, "")});
  const DocView doc = fold_session(s.tokens, s.events, 2000);
  // The loop below reads four runs, so a wrong count has to end the test here.
  ASSERT_EQ(doc.runs.size(), 4u);
  // Word 1 lies in both italic wraps and loses one to the unwrap, so one is left; word 2 keeps
  // both, duplicate included. Word 3 loses its wraps to clear_format but keeps the quote, which
  // comes from an open block and not from a patch.
  const std::vector<std::vector<BlockKind>> marks = {
      {kQuote, kItalic}, {kQuote, kItalic}, {kQuote, kItalic, kItalic, BlockKind::heading(2)}, {kQuote}};
  // The latest link patch covering a word decides. Word 0 is only in the first range and word 3
  // only in the second; word 1 is in both and takes the second. The third patch covers word 2
  // alone and leaves it without a link.
  const std::vector<std::optional<std::string>> links = {"https://a.example", "https://b.example", std::nullopt,
                                                         "https://b.example"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(doc.runs[i].marks, marks[i]) << i;
    EXPECT_EQ(doc.runs[i].link, links[i]) << i;
  }
  // The quote is opened and not closed, so it is still listed at the end.
  EXPECT_EQ(doc.open_blocks.size(), 1u);
}

TEST(FoldWalk, DocumentModel) {
  const DocView empty = fold_session({}, {}, 2000);
  // The values a fold sets for empty input must equal the defaults of DocView, or this fails.
  EXPECT_EQ(empty, DocView{});

  Session s;
  // These words take seqs 0 and 1. The span replacement is event 0 and the replace event 1, which
  // the provenance checks below rely on.
  s.say("Ünïcode, two").op({replace_span(1, 1, "span")}).op({replace(0, "«Hello»")});
  s.add(flow({std::nullopt, std::nullopt, NumberMode::Digits})).say("twenty five")
      .add(flow({std::nullopt, std::nullopt, NumberMode::Spoken})).say("six");
  const DocView doc = fold_session(s.tokens, s.events, 2000);
  // Digits mode holds where `twenty five` is spoken and joins its two words into 25; `six` follows
  // the switch back and stays a word.
  EXPECT_EQ(layout(doc), "¶0 «Hello» span 25 six");
  EXPECT_EQ(doc.flow.numbers, NumberMode::Spoken);  // the last flow event decides, whatever its position
  ASSERT_EQ(doc.tokens.size(), 3u);  // the span replacement has no token
  // Runs follow the order of the words, not of the events, so event 1 comes before event 0. The
  // number points to a word instead, the first of the two it was joined from.
  EXPECT_EQ(doc.runs[0].provenance, Provenance::event(1));
  EXPECT_EQ(doc.runs[1].provenance, Provenance::event(0));
  EXPECT_EQ(doc.runs[2].provenance, Provenance::word(2));
  const DocToken& hello = doc.tokens[0];
  // Both fields drop the quotation marks around the replacement text; norm is also in lower case.
  EXPECT_EQ(hello.norm, "hello");
  EXPECT_EQ(hello.core, "Hello");
  const DocToken& number = doc.tokens[1];
  EXPECT_EQ(number.seq, 2u);
  // A joined number spans its words: the seq is that of `twenty`, and the end time that of `five`,
  // which is tokens[3].
  EXPECT_EQ(number.t_end_ms, s.tokens[3].t_end_ms);
  // The last event was added when four tokens, seqs 0 to 3, had been spoken.
  EXPECT_EQ(doc.last_watermark, 4u);
}

// A moved or inserted run is set off by paragraphs on both sides, and the numbers close up: hiding
// b leaves paragraphs 0 and 2, which even a move that finds no run turns into 0 and 1. Of two
// inserts after one token the later stands first, as each goes directly behind the token.
TEST(FoldMoves, MovesInsertsAndRenumbering) {
  auto ten = [] { return Session().say("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10"); };  // seqs 0..9
  expect_layouts({
      {"words 5 to 7 to the start", ten().op({move_span(4, 6, at_start())}), "¶0 w5 w6 w7 ¶1 w1 w2 w3 w4 w8 w9 w10"},
      {"a move of no run still renumbers",
       Session().say("a").say("b", 3000).say("c", 3000).op({hide(1), move_span(1, 1, at_end())}), "¶0 a ¶1 c"},
      {"the second move of a range decides",
       ten().op({move_span(4, 6, at_start()), move_span(4, 6, at_end())}), "¶0 w1 w2 w3 w4 w8 w9 w10 ¶1 w5 w6 w7"},
      {"a move after one of its own words", ten().op({move_span(4, 6, after_tok(5))}), "¶0 w1 w2 w3 w4 ¶1 w5 w6 w7 ¶2 w8 w9 w10"},
      {"before a token", ten().op({move_span(0, 0, before_tok(9))}), "¶0 w2 w3 w4 w5 w6 w7 w8 w9 ¶1 w1 ¶2 w10"},
      {"an insert after a token no run reaches goes first",
       Session().op({hide(0)}).say("a b").op({insert_text("X", after_tok(0)), hide(0)}), "¶0 X ¶1 b"},
      {"an insert into an empty document", Session().op({insert_text("X", at_end())}), "¶0 X"},
      {"two inserts after one token", ten().op({insert_text("A", after_tok(1)), insert_text("B", after_tok(1))}),
       "¶0 w1 w2 ¶1 B ¶2 A ¶3 w3 w4 w5 w6 w7 w8 w9 w10"},
      {"lines of words that stayed together keep their structure",
       ten().op({line_break(1), move_span(8, 9, at_start())}), "¶0 w9 w10 ¶1 w1 w2 / w3 w4 w5 w6 w7 w8"},
  });

  // Without moves or inserts the walk's numbers stay, gaps included.
  Session gaps = Session().say("a").say("b", 3000).op({hide(1)}).say("c", 3000);
  const DocView doc = fold_session(gaps.tokens, gaps.events, 2000);
  ASSERT_EQ(doc.runs.size(), 2u);
  // The hidden b would have begun paragraph 1, and that number is left unused, so c stays in 2.
  EXPECT_EQ(doc.runs[1].paragraph, 2u);
  EXPECT_TRUE(doc.in_seq_order);
  // With an insert into an empty document the run takes utterance 0 and paragraph 0.
  Session lone = Session().op({insert_text("X", at_end())});
  const DocView inserted = fold_session(lone.tokens, lone.events, 2000);
  EXPECT_EQ(inserted.runs[0].utterance_id, 0u);
  EXPECT_EQ(inserted.runs[0].provenance, Provenance::event(0));
  // A single insert clears the flag, even with only one run in the document.
  EXPECT_FALSE(inserted.in_seq_order);
}

TEST(FoldMoves, TokensFollowTheirRuns) {
  Session s = Session().say("w0 w1 w2").op({move_span(2, 2, at_start())});
  const DocView doc = fold_session(s.tokens, s.events, 2000);
  ASSERT_EQ(doc.tokens.size(), 3u);
  // The token list has to follow the runs, so the seqs come out as 2, 0, 1. Paragraphs are renewed
  // as well: the moved word takes 0 and the words that stayed take 1.
  EXPECT_EQ(doc.tokens[0].seq, 2u);
  EXPECT_EQ(doc.tokens[0].paragraph, 0u);
  EXPECT_EQ(doc.tokens[1].seq, 0u);
  EXPECT_EQ(doc.tokens[1].paragraph, 1u);
  EXPECT_FALSE(doc.in_seq_order);  // commands must read every token to find a seq range
}

}  // namespace
}  // namespace quillon
