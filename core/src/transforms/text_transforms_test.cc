/*
 * Tests the transforms that replace, redact, capitalise, trim and delete words. Each transform
 * reads tokens and returns patches, leaving the tokens as they are. Most tests build a document
 * with tokens_of(), run a transform, then compare either the patches or the text that applied()
 * renders from them. Patch seqs refer to positions in the whole document, even where a transform
 * is handed just a span of it.
 */
#include "transforms/text_transforms.h"

#include <gtest/gtest.h>

#include "model/words.h"
#include "registry/fillers.h"
#include "resolve/scope_resolution.h"

namespace quillon {
namespace {

// Tokens from words, seqs from 0; "|" starts a new utterance.
std::vector<DocToken> tokens_of(std::string_view text) {
  std::vector<DocToken> tokens;
  std::uint64_t utterance = 0;
  for (std::string_view word : split_words(text)) {
    if (word == "|") {
      ++utterance;
      continue;
    }
    DocToken t;
    t.text = std::string(word);
    t.norm = normalize_token(word);
    t.core = std::string(word_core(word));
    // The seq equals the index in the result, which applied() relies on to find a patch's word; a
    // "|" takes up no seq.
    t.seq = tokens.size();
    t.utterance_id = utterance;
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// The words as they read once the patches apply (hidden words dropped).
std::string applied(const std::vector<DocToken>& tokens, const std::vector<PatchAction>& patches) {
  // One slot per token, where an empty optional is a hidden word. Patches apply in order, so a
  // later patch for the same token wins.
  std::vector<std::optional<std::string>> shown;
  for (const DocToken& t : tokens) shown.emplace_back(t.text);
  for (const PatchAction& p : patches) {
    if (const auto* hide = std::get_if<PatchAction::Hide>(&p.value)) {
      shown[hide->tok_seq].reset();
    } else {
      // std::get throws if a transform returns a kind of patch other than Hide or Replace.
      const auto& replace = std::get<PatchAction::Replace>(p.value);
      shown[replace.tok_seq] = replace.text;
    }
  }
  std::string out;
  for (const auto& s : shown) {
    // The space depends on what is already written, so hidden words leave no leading or double
    // spaces.
    if (s) out += (out.empty() ? "" : " ") + *s;
  }
  return out;
}

PatchAction hide(std::uint64_t seq) { return PatchAction{PatchAction::Hide{seq}}; }
PatchAction replace(std::uint64_t seq, std::string text) { return PatchAction{PatchAction::Replace{seq, std::move(text)}}; }

std::vector<bool> bits(std::string_view s) {
  std::vector<bool> out;
  for (char c : s) out.push_back(c == '1');
  return out;
}

TEST(TextTransforms, ReplaceCarriesCase) {
  struct Case {
    const char* doc;
    const char* a;
    const char* b;
    const char* result;
  };
  // The replacement takes its case from the matched words, and its punctuation from before the
  // first and after the last of them: "(red) big apple." gives "(green pear.", losing the inner
  // bracket. Runs of spaces in the replacement collapse to one.
  for (const Case& c : {
           // Both matched words are capitalised, so both new words are, and the comma after
           // "Apple" moves to the end of "Pear".
           Case{"I like Red Apple, too", "red apple", "green pear", "I like Green Pear, too"},
           Case{"RED APPLE", "red apple", "green pear", "GREEN PEAR"},
           Case{"Red apple", "red apple", "green pear", "Green pear"},
           Case{"red Apple", "red apple", "green pear", "green pear"},
           Case{"red apple", "Red Apple", "green pear", "green pear"},  // the phrase to find is normalised
           Case{"RED APPLE", "red apple", "NaCl", "NaCl"},              // a cased replacement stays as spoken
           Case{"red", "red", "Straße", "Straße"},
           Case{"RED", "red", "straße", "STRASSE"},
           Case{"Red apple", "red apple", "élan vital", "Élan vital"},
           Case{"Red", "red", "good day", "Good Day"},  // one capitalised word: every word capitalised
           Case{"Red Apple", "red apple", "élan vital", "Élan Vital"},
           Case{"3 4", "3 4", "seven", "seven"},  // nothing alphabetic: no case to carry
           Case{"“Red, apple!”", "red apple", "green pear", "“Green pear!”"},
           Case{"(red) big apple.", "red big apple", "  green   pear ", "(green pear."},
           Case{"a a a", "a a", "b", "b a"},  // occurrences never overlap
           Case{"red apple", "blue", "green", "red apple"},
           Case{"red apple", "", "green", "red apple"},
       }) {
    const auto tokens = tokens_of(c.doc);
    EXPECT_EQ(applied(tokens, replace_phrase(tokens, c.a, c.b)), c.result) << c.doc << " / " << c.a << " / " << c.b;
  }

  // The rendered text would be the same if each word were replaced separately. Comparing the
  // patches pins the layout: the first token takes the whole replacement and the other matched
  // tokens are hidden.
  const auto tokens = tokens_of("Red Apple,");
  EXPECT_EQ(replace_phrase(tokens, "red apple", "green pear"),
            (std::vector<PatchAction>{replace(0, "Green Pear,"), hide(1)}));
}

TEST(TextTransforms, RedactAndPhraseWords) {
  const auto tokens = tokens_of("Call BOB Smith, then bob smith.");
  // The phrase matches at seqs 1-2 and 4-5 whatever the case, and the placeholder keeps the comma
  // or full stop that closes each match.
  EXPECT_EQ(redact_phrase(tokens, "Bob Smith", "[redacted]"),
            (std::vector<PatchAction>{replace(1, "[redacted],"), hide(2), replace(4, "[redacted]."), hide(5)}));
  // The "--" leaves an empty entry instead of vanishing, so phrase words still line up one to one
  // with tokens.
  EXPECT_EQ(phrase_words("  Hello, -- WORLD! "), (std::vector<std::string>{"hello", "", "world"}));
  // A punctuation-only word in the phrase matches a punctuation-only token.
  EXPECT_EQ(find_phrase_matches(tokens_of("wait -- what"), phrase_words("wait — what")),
            (std::vector<PhraseMatch>{{0, 2}}));
}

TEST(TextTransforms, CapitalizeStyles) {
  struct Case {
    const char* doc;
    const char* style;
    const char* selector;  // "" for none
    const char* result;
  };
  // Title style keeps words such as "of" and "the" small except at the start, and lowers the rest
  // of a capitalised word ("FAQ" to "Faq"). An empty or unmatched style falls back to sentence
  // starts, which is why "Upper" yields "Hello world".
  for (const Case& c : {
           Case{"a tale of two rivers", "title", "", "A Tale of Two Rivers"},
           Case{"out of the woods", "title", "", "Out of the Woods"},
           Case{"FAQ list", "title", "", "Faq List"},
           Case{"the end of it", "title", "0000", "The End of It"},  // a selector does not narrow a title
           Case{"«été» straße, ok", "upper", "", "«ÉTÉ» STRASSE, OK"},
           Case{"shout these words", "upper", "101", "SHOUT these WORDS"},
           Case{"ΟΔΟΣ ΚΑΙ", "lower", "", "οδος και"},
           Case{"hello world. this is | fine 3rd. ok", "sentences", "", "Hello world. This is Fine 3rd. Ok"},
           Case{"hello world. this is", "", "0011", "hello world. This is"},
           Case{"hello world", "Upper", "", "Hello world"},  // styles compare exactly
       }) {
    const auto tokens = tokens_of(c.doc);
    const std::string_view sel = c.selector;
    // No selector means the whole scope, which differs from a selector of zeros; the case table
    // writes it as an empty string.
    const auto selector = sel.empty() ? std::nullopt : std::optional(bits(sel));
    const auto patches = capitalize_scope(tokens, 0, c.style, SentenceStarts(tokens), selector);
    EXPECT_EQ(applied(tokens, patches), c.result) << c.doc << " / " << c.style;
  }

  // Words that come out unchanged get no patch.
  const auto title = tokens_of("A Tale of Two rivers");
  // Four of the five words already have title case, so the single patch is for "rivers" at seq 4.
  EXPECT_EQ(capitalize_scope(title, 0, "title", SentenceStarts(title), std::nullopt),
            (std::vector<PatchAction>{replace(4, "Rivers")}));
  const auto capitalised = tokens_of("Hello there. Fine");
  EXPECT_TRUE(capitalize_scope(capitalised, 0, "sentences", SentenceStarts(capitalised), std::nullopt).empty());

  // Sentence starts are read at document positions: a span starting at the second sentence.
  const auto doc = tokens_of("one two. three four");
  const auto span = std::span<const DocToken>(doc).subspan(1);
  // The span begins with "two." at document position 1, so 1 is passed as the offset and "three"
  // is looked up at position 2. Without the offset, "two." would be taken for the sentence start
  // at 0.
  EXPECT_EQ(capitalize_scope(span, 1, "sentences", SentenceStarts(doc), std::nullopt),
            (std::vector<PatchAction>{replace(2, "Three")}));
}

TEST(TextTransforms, CapitalizeFirstUsesFullMapping) {
  struct Case {
    const char* text;
    const char* result;
  };
  // One letter may grow into two (ß to SS), while a digit or an invalid byte passes through
  // unchanged. The \xff literals are split because a hex escape would otherwise take in the
  // letters a and b as further digits.
  for (const Case& c : {Case{"", ""}, Case{"élan", "Élan"}, Case{"ßa", "SSa"}, Case{"ǆem", "Ǆem"},
                        Case{"1st", "1st"}, Case{"\xff" "ab", "\xff" "ab"}}) {
    EXPECT_EQ(capitalize_first(c.text), c.result) << c.text;
  }
}

TEST(TextTransforms, TrimFillers) {
  // Sentence starts: 0 (So), 6 (so, after a full stop), 8 (new utterance).
  const auto tokens = tokens_of("So um we left, you know. so what | and so on");
  // Computed from the full document, so that spans starting later still see the real sentence
  // starts.
  const auto starts = SentenceStarts(tokens);
  std::vector<FillerEntry> settings = default_settings_fillers().fillers;
  const auto defaults = enabled_filler_words(settings);
  // Enables "so" on top of the defaults. The cases show that it is hidden just at sentence starts:
  // seqs 0 and 6 go, while the one at 9 in "and so on" stays.
  for (FillerEntry& e : settings) e.enabled = e.enabled || e.text == "so";
  const auto with_so = enabled_filler_words(settings);

  struct Case {
    const std::vector<FillerWords>* list;
    // Document position where the span begins; fillers before it stay visible, as "So um" does
    // when this is 6.
    std::size_t first;
    const char* selector;
    const char* result;
  };
  for (const Case& c : {
           Case{&defaults, 0, "", "So we left, so what and so on"},
           Case{&with_so, 0, "", "we left, what and so on"},
           Case{&with_so, 0, "11111100000", "we left, so what and so on"},
           Case{&with_so, 6, "", "So um we left, you know. what and so on"},
           Case{&with_so, 7, "", "So um we left, you know. so what and so on"},
       }) {
    const auto span = std::span<const DocToken>(tokens).subspan(c.first);
    const std::string_view sel = c.selector;
    // The selector needs one bit per token of the span. 11111100000 allows seqs 0 to 5, so the
    // "so" at 6 survives.
    const auto selector = sel.empty() ? std::nullopt : std::optional(bits(sel.substr(0, span.size())));
    // Rendering uses all tokens, not the span, because the patches carry document seqs.
    EXPECT_EQ(applied(tokens, hide_list_matches(span, c.first, *c.list, starts, selector)), c.result)
        << c.first << " " << c.selector;
  }
}

TEST(TextTransforms, DeleteHidesSelectedWords) {
  const auto tokens = tokens_of("one two three");
  // A missing selector hides every word, whereas the all-zero one below hides none.
  EXPECT_EQ(hide_selected_words(tokens, std::nullopt), (std::vector<PatchAction>{hide(0), hide(1), hide(2)}));
  EXPECT_EQ(hide_selected_words(tokens, bits("010")), (std::vector<PatchAction>{hide(1)}));
  EXPECT_TRUE(hide_selected_words(tokens, bits("000")).empty());
  EXPECT_TRUE(hide_selected_words({}, std::nullopt).empty());
}

}  // namespace
}  // namespace quillon
