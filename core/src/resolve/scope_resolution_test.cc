/*
 * Runs scope resolution on small documents written as strings and compares the outcome with a
 * compact text form. doc_of turns a string into tokens, add_point and add_region attach named
 * positions, and the show overloads render a span, a mask or an error, so one table can hold
 * successes and failures side by side. Expected spans are token indices with both ends included,
 * while markers, regions and the watermark are given as seqs. The two agree in a fresh document
 * and part once a test rewrites the seqs.
 */
#include "resolve/scope_resolution.h"

#include <gtest/gtest.h>

#include <limits>

#include "model/words.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

// A document from words: "|" starts a new utterance, "¶" a new paragraph; seqs count from 0.
DocView doc_of(std::string_view text) {
  // The two separators produce no token and use up no seq: "a | b" gives seqs 0 and 1 with
  // utterance ids 0 and 1. The counters are independent, so a new utterance stays in the current
  // paragraph.
  DocView doc;
  std::uint64_t utterance = 0;
  std::uint32_t paragraph = 0;
  for (std::string_view word : split_words(text)) {
    if (word == "|") {
      ++utterance;
    } else if (word == "¶") {
      ++paragraph;
    } else {
      DocToken t;
      t.text = std::string(word);
      t.norm = normalize_token(word);
      t.core = std::string(word_core(word));
      // Taken before the push, so it equals the index the token is about to get.
      t.seq = doc.tokens.size();
      t.utterance_id = utterance;
      t.paragraph = paragraph;
      doc.tokens.push_back(std::move(t));
    }
  }
  return doc;
}

// Writes the point to both variables and markers under one name so that the two agree; a second
// call with the same name replaces both.
void add_point(DocView& doc, const std::string& name, std::uint64_t at) {
  doc.variables.insert_or_assign(name, VarEntry{VarEntry::Point{at}});
  doc.markers[name] = at;
}

void add_region(DocView& doc, const std::string& name, std::uint64_t start, std::optional<std::uint64_t> end) {
  // An open region is told apart by the false first field, not by its end, which is then just
  // filled with 0. A closed region includes its end: start 1 and end 3 cover the words with seqs
  // 1, 2 and 3.
  doc.variables.insert_or_assign(name, VarEntry{VarEntry::Region{end.has_value(), start, end.value_or(0), false}});
}

std::string show(const ResolveError& e) {
  // Without a catch-all lambda, an alternative added to ResolveError has to get its own text here
  // before the tests compile. All lambdas must return the same type, hence the explicit
  // std::string for the plain literal.
  return std::visit(Overloaded{
                        [](const ResolveError::UnknownMarker& x) { return "unknown_marker(" + x.name + ")"; },
                        [](const ResolveError::UnknownList& x) { return "unknown_list(" + x.name + ")"; },
                        [](const ResolveError::NothingToActOn&) { return std::string("nothing_to_act_on"); },
                        [](const ResolveError::NotARegion& x) { return "not_a_region(" + x.name + ")"; },
                        [](const ResolveError::TooManySpans& x) {
                          return "too_many_spans(" + std::to_string(x.matched) + "/" + std::to_string(x.cap) + ")";
                        },
                    },
                    e.value);
}

std::string show(TokenSpan s) { return std::to_string(s.first) + ".." + std::to_string(s.last); }

std::string show(const std::optional<TokenSpan>& s) { return s ? show(*s) : "none"; }

// No spans give an empty string, which is what the empty document is expected to show.
std::string show(const std::vector<TokenSpan>& spans) {
  std::string out;
  for (const TokenSpan& s : spans) out += (out.empty() ? "" : " ") + show(s);
  return out;
}

// The value's type picks the show overload, so a table can mix spans and errors in one expected
// column.
template <typename T>
std::string show(const Result<T, ResolveError>& r) {
  return r ? show(*r) : show(r.error());
}

// Chosen over the template above because a non-template function wins an equal match; the template
// would find no show for a bare vector of flags. The leftmost character belongs to the first token
// of the span, not of the document.
std::string show(const Result<std::vector<bool>, ResolveError>& r) {
  if (!r) return show(r.error());
  std::string out;
  for (bool b : *r) out += b ? '1' : '0';
  return out;
}

// No second name means the phrase ends at the current position (Here) instead of at a marker.
ScopePhrase between(std::string a, std::optional<std::string> b) {
  return ScopePhrase{ScopePhrase::Between{
      std::move(a), b ? BetweenEnd{BetweenEnd::Marker{*b}} : BetweenEnd{BetweenEnd::Here{}}}};
}

TEST(ScopeResolution, SentencesComeFromPunctuationAndUtterances) {
  struct Case {
    const char* text;
    const char* sentences;
  };
  // Separators are not counted in the indices, so "no stop ¶ across paragraphs" is four tokens and
  // one sentence, 0..3. In "3.5 apples" the point is inside the word, not at its end, and
  // therefore ends nothing.
  for (const Case& c : {
           Case{"", ""},
           Case{"one two | three four", "0..1 2..3"},
           Case{"done. next", "0..0 1..1"},
           Case{"wow! really? yes", "0..0 1..1 2..2"},
           Case{"no stop ¶ across paragraphs", "0..3"},
           Case{"3.5 apples", "0..1"},
           Case{"“quoted.” then", "0..1"},  // the closing quote hides the full stop
       }) {
    EXPECT_EQ(show(sentence_spans(doc_of(c.text).tokens)), c.sentences) << c.text;
  }

  // The text is replaced after splitting so that the white space reaches sentence_spans as part of
  // the token.
  DocView doc = doc_of("end next");
  doc.tokens[0].text = "end.\u2003 ";  // trailing white space, Unicode included, is ignored
  EXPECT_EQ(show(sentence_spans(doc.tokens)), "0..0 1..1");
  // The starts are a (first token), c (after "b.") and d (new utterance). Below, c and d form one
  // paragraph, 2..3, although an utterance changes between them.
  EXPECT_EQ(sentence_start_mask(doc_of("a b. c | d").tokens), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(show(paragraph_spans(doc_of("a b ¶ c | d ¶ e").tokens)), "0..1 2..3 4..4");
}

// The answers read from the end of the document, or one token at a time, agree with the spans of the
// whole document.
TEST(ScopeResolution, LocalAnswersAgreeWithTheWholeDocument) {
  // The texts include no tokens, a single token, and places where a full stop, a new paragraph and
  // a new utterance coincide and must still count as one boundary.
  for (const char* text : {"", "one", "one two | three four", "done. next", "wow! really? yes", "a b. ¶ c | d",
                           "a ¶ b ¶ c", "x y. | z", "end. ¶ | start here"}) {
    const DocView doc = doc_of(text);
    const auto sentences = sentence_spans(doc.tokens);
    const auto paragraphs = paragraph_spans(doc.tokens);
    // back() on an empty vector is undefined, so a document without spans is compared as none.
    EXPECT_EQ(show(last_sentence_span(doc.tokens)),
              show(sentences.empty() ? std::nullopt : std::optional<TokenSpan>(sentences.back())))
        << text;
    EXPECT_EQ(show(last_paragraph_span(doc.tokens)),
              show(paragraphs.empty() ? std::nullopt : std::optional<TokenSpan>(paragraphs.back())))
        << text;
    const std::vector<bool> mask = sentence_start_mask(doc.tokens);
    const SentenceStarts starts(doc.tokens);
    // Stops the test on a mismatch, because the loop below indexes both by the size of the mask.
    ASSERT_EQ(starts.size(), mask.size()) << text;
    for (std::size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(starts[i], mask[i]) << text << " at " << i;
  }
}

TEST(ScopeResolution, EmptyDocument) {
  DocView empty;
  // With m known, SinceMarker gets past the name lookup and fails only for want of tokens, unlike
  // the unknown name further down.
  add_point(empty, "m", 0);
  empty.variables.insert_or_assign("v", VarEntry{VarEntry::Value{"text"}});
  struct Case {
    ScopePhrase scope;
    const char* expected;
  };
  for (const Case& c : {
           Case{{ScopePhrase::LastSentence{}}, "nothing_to_act_on"},
           Case{{ScopePhrase::LastParagraph{}}, "nothing_to_act_on"},
           Case{{ScopePhrase::EntireSession{}}, "nothing_to_act_on"},
           Case{{ScopePhrase::EverythingBeforeThis{}}, "nothing_to_act_on"},
           Case{{ScopePhrase::SinceLastCommand{}}, "nothing_to_act_on"},
           Case{{ScopePhrase::SinceMarker{"m"}}, "nothing_to_act_on"},
           // Names are looked up before any token is examined.
           Case{{ScopePhrase::SinceMarker{"nope"}}, "unknown_marker(nope)"},
           Case{{ScopePhrase::Variable{"v"}}, "not_a_region(v)"},
       }) {
    EXPECT_EQ(show(scope_phrase_spans(c.scope, empty)), c.expected) << c.scope;
  }
}

TEST(ScopeResolution, ScopePhrases) {
  // Seqs:             0 1 2  3  4 | 5 6
  DocView doc = doc_of("a b c. ¶ d e | f g");
  // The marker sits before the word with its seq: m1 at 2 selects from "c." onwards, and m2 at 5
  // is the gap between e and f.
  add_point(doc, "m1", 2);
  add_point(doc, "m2", 5);
  add_point(doc, "late", 7);  // set after the last spoken word
  add_region(doc, "r", 1, 3);
  add_region(doc, "open", 4, std::nullopt);
  // The position after this region would be the largest seq plus one, which wraps to 0 in unsigned
  // arithmetic and would select the whole document instead of nothing.
  add_region(doc, "whole", 0, std::numeric_limits<std::uint64_t>::max());
  // Value and Derived entries are known names without a position, so they must give not_a_region
  // and not unknown_marker.
  doc.variables.insert_or_assign("v", VarEntry{VarEntry::Value{"text"}});
  doc.variables.insert_or_assign("d", VarEntry{VarEntry::Derived{"shout that", {}, std::nullopt}});

  struct Case {
    ScopePhrase scope;
    const char* expected;
  };
  // A Between starts at a marker or after a region and stops before the other end. From m1 (2) to
  // m2 (5) that is 2..4; from r, which ends at 3, to m2 only token 4 is left. An open region
  // reaches the end of the document, so nothing follows it.
  for (const Case& c : {
           Case{{ScopePhrase::LastSentence{}}, "5..6"},
           Case{{ScopePhrase::LastParagraph{}}, "3..6"},
           Case{{ScopePhrase::EntireSession{}}, "0..6"},
           Case{{ScopePhrase::EverythingBeforeThis{}}, "0..6"},
           Case{{ScopePhrase::SinceLastCommand{}}, "0..6"},  // no content event yet
           Case{{ScopePhrase::SinceMarker{"m1"}}, "2..6"},
           Case{{ScopePhrase::SinceMarker{"late"}}, "nothing_to_act_on"},
           Case{{ScopePhrase::SinceMarker{"nope"}}, "unknown_marker(nope)"},
           Case{{ScopePhrase::Variable{"m1"}}, "2..6"},
           Case{{ScopePhrase::Variable{"r"}}, "1..3"},
           Case{{ScopePhrase::Variable{"open"}}, "4..6"},
           Case{{ScopePhrase::Variable{"v"}}, "not_a_region(v)"},
           Case{{ScopePhrase::Variable{"d"}}, "not_a_region(d)"},
           Case{between("m1", "m2"), "2..4"},
           Case{between("m2", "m1"), "2..4"},  // reversed ends select the same words
           Case{between("m1", std::nullopt), "2..6"},
           Case{between("r", "m2"), "4..4"},  // from after the region up to the marker
           Case{between("m2", "r"), "4..4"},
           Case{between("open", std::nullopt), "nothing_to_act_on"},
           Case{between("whole", std::nullopt), "nothing_to_act_on"},  // no seq lies past the largest one
           Case{between("m2", "m2"), "nothing_to_act_on"},
           Case{between("nope", "v"), "unknown_marker(nope)"},  // the first end is looked up first
           Case{between("v", "nope"), "not_a_region(v)"},
           Case{between("m1", "nope"), "unknown_marker(nope)"},
           Case{{ScopePhrase::Each{}}, "nothing_to_act_on"},
       }) {
    EXPECT_EQ(show(scope_phrase_spans(c.scope, doc)), c.expected) << c.scope;
  }
}

TEST(ScopeResolution, PositionsGoBySmallestSeqNotDocumentOrder) {
  DocView doc = doc_of("a b c d e");
  const std::uint64_t moved[] = {0, 1, 5, 2, 3};  // the word with seq 5 was moved before 2 and 3
  for (std::size_t i = 0; i < doc.tokens.size(); ++i) doc.tokens[i].seq = moved[i];
  add_point(doc, "m", 2);
  // The smallest seq not below 2 is 2 itself, at index 3, so the span starts there. Taking the
  // first token in document order with a seq of at least 2 would start at index 2, on the moved
  // word.
  EXPECT_EQ(show(scope_phrase_spans({ScopePhrase::SinceMarker{"m"}}, doc)), "3..4");
  doc.last_watermark = 4;
  // Only seq 5 is at or past 4. It sits at index 2, and the span runs from there to the end,
  // taking in seqs 2 and 3 as well.
  EXPECT_EQ(show(scope_phrase_spans({ScopePhrase::SinceLastCommand{}}, doc)), "2..4");
  doc.last_watermark = 6;
  EXPECT_EQ(show(scope_phrase_spans({ScopePhrase::SinceLastCommand{}}, doc)), "nothing_to_act_on");
  add_region(doc, "r", 3, 5);  // covers the moved word and the two after it
  // Seqs 5 (index 2) and 3 (index 4) are in the region. Seq 2 between them is not, but a span is
  // contiguous and so includes it.
  EXPECT_EQ(show(scope_phrase_spans({ScopePhrase::Variable{"r"}}, doc)), "2..4");
}

TEST(ScopeResolution, EachCapsAtSixtyFourSpans) {
  for (std::size_t n : {64u, 65u}) {
    std::string text;
    // Each word ends in a full stop, so n words make n sentences.
    for (std::size_t i = 0; i < n; ++i) text += "word. ";
    const auto spans = resolve_each_scope(EachUnit::Sentence, std::nullopt, std::nullopt, doc_of(text));
    if (n == 64) {
      ASSERT_TRUE(spans);
      EXPECT_EQ(spans->size(), 64u);
    } else {
      // The error carries the number matched as well as the cap, and no shortened list is
      // returned.
      EXPECT_EQ(show(spans), "too_many_spans(65/64)");
    }
  }
}

TEST(ScopeResolution, EachPredicatesAndDomains) {
  // Sentences 0..0, 1..2, 3..5, 6..9; paragraphs 0..2 (two sentences) and 3..9 (two sentences).
  DocView doc = doc_of("one. two words. ¶ three red apples. four words in all");
  // Covers the second and third sentences exactly. Both paragraphs reach beyond it, and a unit
  // that is only partly inside the domain is dropped, not trimmed.
  add_region(doc, "middle", 1, 5);
  doc.variables.insert_or_assign("v", VarEntry{VarEntry::Value{"x"}});
  const auto words = [](std::size_t n, bool longer) {
    return longer ? EachPredicate{EachPredicate::LongerThan{n, LengthUnit::Words}}
                  : EachPredicate{EachPredicate::ShorterThan{n, LengthUnit::Words}};
  };
  struct Case {
    EachUnit unit;
    std::optional<EachPredicate> predicate;
    std::optional<std::string> domain;
    const char* expected;
  };
  // Both comparisons are strict. The sentences have 1, 2, 3 and 4 words, so "shorter than 3" keeps
  // the first two, "longer than 3" keeps only the last, and "shorter than 1" keeps none.
  // Containing respects letter case, so "Red" does not find "red".
  for (const Case& c : {
           Case{EachUnit::Sentence, std::nullopt, std::nullopt, "0..0 1..2 3..5 6..9"},
           Case{EachUnit::Sentence, words(3, false), std::nullopt, "0..0 1..2"},
           Case{EachUnit::Sentence, words(3, true), std::nullopt, "6..9"},
           Case{EachUnit::Sentence, words(1, false), std::nullopt, "nothing_to_act_on"},
           Case{EachUnit::Paragraph, EachPredicate{EachPredicate::LongerThan{1, LengthUnit::Sentences}},
                std::nullopt, "0..2 3..9"},
           Case{EachUnit::Paragraph, EachPredicate{EachPredicate::ShorterThan{2, LengthUnit::Sentences}},
                std::nullopt, "nothing_to_act_on"},
           Case{EachUnit::Sentence, EachPredicate{EachPredicate::Containing{"red"}}, std::nullopt, "3..5"},
           Case{EachUnit::Sentence, EachPredicate{EachPredicate::Containing{"Red"}}, std::nullopt,
                "nothing_to_act_on"},
           Case{EachUnit::Sentence, std::nullopt, "middle", "1..2 3..5"},
           Case{EachUnit::Paragraph, std::nullopt, "middle", "nothing_to_act_on"},
           Case{EachUnit::Sentence, std::nullopt, "nope", "unknown_marker(nope)"},
           Case{EachUnit::Sentence, std::nullopt, "v", "not_a_region(v)"},
       }) {
    EXPECT_EQ(show(resolve_each_scope(c.unit, c.predicate, c.domain, doc)), c.expected)
        << static_cast<int>(c.unit) << " " << (c.predicate ? debug_text(*c.predicate) : "-") << " "
        << c.domain.value_or("-");
  }
  EXPECT_EQ(show(resolve_each_scope(EachUnit::Sentence, std::nullopt, std::nullopt, DocView{})), "nothing_to_act_on");
}

TEST(ScopeResolution, SectionsAreOutermostRegions) {
  DocView doc = doc_of("a b c d e f g h i j");
  add_region(doc, "a", 7, 8);
  add_region(doc, "b", 0, 5);
  add_region(doc, "c", 1, 2);                // nested in b: not a section of its own
  add_region(doc, "d", 7, 8);                // the same words as a: one section
  add_region(doc, "e", 20, 25);              // no tokens
  add_region(doc, "f", 9, std::nullopt);     // open: runs to the end
  add_region(doc, "g", 9, 9);                // strictly inside the open region
  // The sections come in document order, not in the order of the region names: b, then a and d as
  // one, then f, which starts at the last token. Token 6 lies in no region and so in no section.
  EXPECT_EQ(show(resolve_each_scope(EachUnit::Section, std::nullopt, std::nullopt, doc)), "0..5 7..8 9..9");
}

TEST(ScopeResolution, SelectorMasks) {
  // The span 1..9 leaves out the first word.
  const DocView doc = doc_of("Banana Apple 3.5 -2 1e3 three Über banana nan. 0x1A skip");
  // Both ends are included, giving ten flags, with flag i standing for token i + 1. In
  // "0000001000" the set flag is number 6, which is token 7, the lower-case banana.
  const TokenSpan span{1, 10};
  // Entries are written in normalised form because they are compared with norm: "apple" matches
  // the word Apple. The two-word entry needs both words in a row and then marks both.
  const WordLists lists = {{"fruit", {{{"banana"}, std::nullopt}, {{"apple", "3.5"}, std::nullopt}}}};
  const SentenceStarts starts(doc.tokens);
  struct Case {
    Selector selector;
    const char* mask;
  };
  for (const Case& c : {
           Case{{Selector::StartsWith{"ba"}}, "0000001000"},
           Case{{Selector::EndsWith{"e"}}, "1000100000"},
           Case{{Selector::Contains{"an"}}, "0000001100"},  // nan. normalises to nan
           Case{{Selector::IsCapitalized{}}, "1000010000"},
           Case{{Selector::IsNumber{}}, "0111000100"},  // -2 normalises to 2
           Case{{Selector::InList{"fruit"}}, "1100001000"},
           Case{{Selector::InList{"nope"}}, "unknown_list(nope)"},
       }) {
    EXPECT_EQ(show(selector_mask(c.selector, doc.tokens, span, lists, starts)), c.mask) << c.selector;
  }
}

TEST(ScopeResolution, DecimalNumbers) {
  for (const char* yes : {"3.5", "2", "-2", "+2", "1e3", "1E-3", "2.5e+10", "5.", ".5", "007", "inf", "INF",
                          "-Infinity", "nan", "NaN"}) {
    EXPECT_TRUE(is_decimal_number(yes)) << yes;
  }
  // Besides malformed numbers, these include a valid beginning with something left over ("1e",
  // "nan1", "1.2.3"), so the whole word has to match. The last two are digits outside ASCII.
  for (const char* no : {"", "three", ".", "-", "e3", "1e", "1e+", "0x1A", "0x10", "1p3", " 1", "1 ", "\t1",
                         "1.2.3", "infin", "infinityy", "nan1", "1_000", "--1", "\u0661\u0662", "\uff13"}) {
    EXPECT_FALSE(is_decimal_number(no)) << no;
  }
}

TEST(ScopeResolution, ListMatching) {
  // Sentence starts: 0 (So), 4 (so, after a full stop), 6 (new utterance).
  const DocView doc = doc_of("So um you know. so a | a a so");
  const SentenceStarts starts(doc.tokens);
  const std::vector<FillerWords> entries = {
      {{"so"}, FillerPosition::Initial},
      {{"you", "know"}, std::nullopt},
      {{"a", "a"}, std::nullopt},  // overlapping occurrences all count
      {{}, std::nullopt},          // no words: skipped
      {{"um", "you", "know", "so", "a", "a", "a", "a", "so", "x"}, std::nullopt},  // longer than the span
  };
  // The same first index cuts the tokens and is passed as span_first; the two must agree, or
  // initial-only entries would be checked against the wrong sentence starts.
  const auto marks_over = [&](std::size_t first, std::size_t last, const SentenceStarts& mask) {
    const auto tokens = std::span<const DocToken>(doc.tokens).subspan(first, last - first + 1);
    std::vector<bool> marks(tokens.size(), false);
    mark_list_matches(entries, tokens, first, mask, marks);
    std::string out;
    for (bool b : marks) out += b ? '1' : '0';
    return out;
  };
  // The first two "so" begin sentences and count, while the last, at 8, does not. "a a" matches at
  // 5 and at 6, so 5 to 7 are all marked, even across the change of utterance.
  EXPECT_EQ(marks_over(0, 8, starts), "101111110");
  // The last "so" is number 4 in this span but token 8 in the document. Looked up without the
  // offset, it would hit the sentence start at 4 and be marked wrongly.
  EXPECT_EQ(marks_over(4, 8, starts), "11110");  // positions are document positions
  // Past the tokens the starts know: not a sentence start.
  EXPECT_EQ(marks_over(4, 8, SentenceStarts(std::span<const DocToken>(doc.tokens).first(3))), "01110");
}

TEST(ScopeResolution, DefaultScopes) {
  DocView doc;
  struct Case {
    DefaultScope scope;
    const char* expected;
  };
  // The document has no markers yet, which is why the marker variant falls back on the last
  // paragraph.
  for (const Case& c : {
           Case{DefaultScope::LastSentence, "Some(LastSentence)"},
           Case{DefaultScope::LastParagraph, "Some(LastParagraph)"},
           Case{DefaultScope::SinceLastCommand, "Some(SinceLastCommand)"},
           Case{DefaultScope::EverythingBeforeThis, "Some(EverythingBeforeThis)"},
           Case{DefaultScope::EntireSession, "Some(EntireSession)"},
           Case{DefaultScope::Point, "None"},
           Case{DefaultScope::SinceLastMarkerElseLastParagraph, "Some(LastParagraph)"},
       }) {
    const auto phrase = default_scope_phrase(c.scope, doc);
    EXPECT_EQ(phrase ? "Some(" + debug_text(*phrase) + ")" : "None", c.expected) << default_scope_name(c.scope);
  }
  // Position decides before name: d sorts last but is only at 3. Between b and c, both at 5, the
  // later name wins.
  add_point(doc, "b", 5);
  add_point(doc, "c", 5);
  add_point(doc, "d", 3);
  EXPECT_EQ(default_scope_phrase(DefaultScope::SinceLastMarkerElseLastParagraph, doc),
            (ScopePhrase{ScopePhrase::SinceMarker{"c"}}));
}

}  // namespace
}  // namespace quillon
