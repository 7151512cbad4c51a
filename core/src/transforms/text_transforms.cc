/*
 * Computes the patches that hide, replace or recase words of a span, without changing the tokens
 * themselves. Phrase edits normalise the phrase, find its occurrences by `norm`, and turn each one
 * into a replace on the first token plus hides for the rest. Case edits rebuild a token from its
 * punctuation and a recased core, and emit nothing when the text stays the same. The helpers at
 * the top decode UTF-8 through ICU, with byte offsets held in 32-bit integers. Masks are indexed
 * by position in the span, while sentence starts need the span's offset added.
 */
#include "transforms/text_transforms.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "model/words.h"
#include "resolve/scope_resolution.h"

namespace quillon {
namespace {

// Words a title keeps in lower case unless they stand first or last.
constexpr std::array<std::string_view, 22> kTitleSmallWords = {
    "a",   "an",  "or",  "so",  "as",  "at",  "by",  "in",  "of",  "on",   "to",
    "up",  "the", "and", "but", "nor", "for", "yet", "per", "via", "with", "from"};

// Decodes the character at `pos` and advances; an invalid sequence gives a negative value.
UChar32 next_char(std::string_view text, std::int32_t& pos) {
  UChar32 c;
  // `U8_NEXT` reads the byte at `pos` without a bounds check, so callers must make sure `pos` is
  // below the size. It moves `pos` forward even on an invalid sequence, which is what lets the
  // scanning loops end.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, static_cast<std::int32_t>(text.size()), c);
  return c;
}

// The sign test keeps the negative result of an invalid sequence away from ICU, so malformed bytes
// have no property at all.
bool has_property(UChar32 c, UProperty property) { return c >= 0 && u_hasBinaryProperty(c, property); }

bool first_char_has(std::string_view text, UProperty property) {
  if (text.empty()) return false;
  std::int32_t pos = 0;
  return has_property(next_char(text, pos), property);
}

bool any_char_has(std::string_view text, UProperty property) {
  std::int32_t pos = 0;
  while (pos < static_cast<std::int32_t>(text.size())) {
    if (has_property(next_char(text, pos), property)) return true;
  }
  return false;
}

// A text split around its core: the part before the first alphanumeric character (all of it when
// there is none) and the part after the last one.
struct Punctuation {
  std::string_view leading, trailing;
};

// Relies on `word_core` returning a view into `text` itself, because the start offset comes from
// subtracting the two data pointers. For `(hello),` the leading part is `(` and the trailing part
// is `),`. The results are views too, so they must not outlive `text`.
Punctuation punctuation_of(std::string_view text) {
  const std::string_view core = word_core(text);
  if (core.empty()) return {text, {}};
  const auto begin = static_cast<std::size_t>(core.data() - text.data());
  return {text.substr(0, begin), text.substr(begin + core.size())};
}

// Without a mask every word is selected; with one, an index past its end counts as not selected.
bool selected(const std::optional<std::vector<bool>>& selector, std::size_t i) {
  return !selector || (i < selector->size() && (*selector)[i]);
}

// Joins with single spaces, passing the words through `each` first; a null `each` copies them
// unchanged.
std::string join_words(const std::vector<std::string_view>& words, std::string (*each)(std::string_view)) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += each ? each(words[i]) : std::string(words[i]);
  }
  return out;
}

// Every alphabetic character of the occurrence is upper case (and there is at least one).
bool all_alphabetic_upper(std::span<const DocToken> words) {
  bool seen = false;
  for (const DocToken& token : words) {
    std::int32_t pos = 0;
    while (pos < static_cast<std::int32_t>(token.core.size())) {
      const UChar32 c = next_char(token.core, pos);
      // Digits, punctuation and invalid bytes do not affect the verdict. A letter from a script
      // without case is alphabetic but not upper case, so it makes the result false.
      if (!has_property(c, UCHAR_ALPHABETIC)) continue;
      if (!has_property(c, UCHAR_UPPERCASE)) return false;
      seen = true;
    }
  }
  return seen;
}

// The replacement as it should read over `words`, following their case when the replacement itself
// has none.
std::string carry_case(std::span<const DocToken> words, const std::string& replacement) {
  const bool any_alphabetic = std::any_of(words.begin(), words.end(), [](const DocToken& t) {
    return any_char_has(t.core, UCHAR_ALPHABETIC);
  });
  // Words such as "42" have no case to pass on. This return also covers an empty span, so
  // `words.front()` below is valid.
  if (!any_alphabetic) return replacement;
  // Tested before the per-word check, which capitals throughout would also satisfy. With "los
  // angeles" as replacement, "NEW YORK" gives "LOS ANGELES", "New York" gives "Los Angeles" and
  // "New york" gives "Los angeles".
  if (all_alphabetic_upper(words)) return to_upper_full(replacement);
  const bool every_word_capitalised = std::all_of(words.begin(), words.end(), [](const DocToken& t) {
    return t.core.empty() || first_char_has(t.core, UCHAR_UPPERCASE);
  });
  if (every_word_capitalised) {
    return join_words(split_words(replacement), [](std::string_view w) { return capitalize_first(w); });
  }
  if (first_char_has(words.front().core, UCHAR_UPPERCASE)) return capitalize_first(replacement);
  return replacement;
}

// Hides the session tokens a displayed word shows from `from` on: a folded spoken number is several.
void hide_shown_words(std::vector<PatchAction>& patches, const DocToken& token, std::uint64_t from) {
  // The range includes `last_seq()`. A token with seq 5 and last seq 7, hidden from 6 on, yields
  // hides for 6 and 7; when `from` is already past the last seq nothing is added.
  for (std::uint64_t seq = from; seq <= token.last_seq(); ++seq) patches.push_back(PatchAction{PatchAction::Hide{seq}});
}

void hide_shown_words(std::vector<PatchAction>& patches, const DocToken& token) {
  hide_shown_words(patches, token, token.seq);
}

bool is_title_small_word(std::string_view word) {
  return std::find(kTitleSmallWords.begin(), kTitleSmallWords.end(), word) != kTitleSmallWords.end();
}

}  // namespace

std::vector<std::string> phrase_words(std::string_view phrase) {
  std::vector<std::string> words;
  for (std::string_view w : split_words(phrase)) words.push_back(normalize_token(w));
  return words;
}

std::vector<PhraseMatch> find_phrase_matches(std::span<const DocToken> tokens, const std::vector<std::string>& words) {
  std::vector<PhraseMatch> matches;
  const std::size_t k = words.size();
  // Besides answering the trivial cases, this keeps `j + k - 1` below from wrapping when `k` is
  // zero.
  if (k == 0 || k > tokens.size()) return matches;
  std::size_t j = 0;
  while (j + k <= tokens.size()) {
    bool match = true;
    for (std::size_t w = 0; w < k && match; ++w) match = tokens[j + w].norm == words[w];
    if (match) {
      matches.push_back({j, j + k - 1});
      // Jumping past the match keeps occurrences disjoint, so no token is patched twice: "a a" in
      // "a a a" matches positions 0 and 1, and the single word left cannot match.
      j += k;
    } else {
      ++j;
    }
  }
  return matches;
}

// The match must lie inside `tokens`, as the indexes are not checked. Replacing `"big dog.` with
// `cat` shows `"cat.` on the first token and hides the second; punctuation between the matched
// words goes with them.
std::vector<PatchAction> phrase_patches(std::span<const DocToken> tokens, PhraseMatch match, std::string_view text) {
  std::vector<PatchAction> patches;
  const DocToken& first = tokens[match.first];
  std::string shown(punctuation_of(first.text).leading);
  shown += text;
  shown += punctuation_of(tokens[match.last].text).trailing;
  patches.push_back(PatchAction{PatchAction::Replace{first.seq, std::move(shown)}});
  // The first token's own seq now carries the replacement, so only its further seqs are hidden.
  // Starting at `first.seq` would hide the new text as well.
  hide_shown_words(patches, first, first.seq + 1);
  for (std::size_t i = match.first + 1; i <= match.last; ++i) hide_shown_words(patches, tokens[i]);
  return patches;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::int32_t pos = 0;
  if (next_char(text, pos) < 0) return std::string(text);  // an invalid byte has no case
  // After decoding, `pos` is the byte length of the first character, so a multi-byte letter is cut
  // whole: 2 for "é".
  const auto len = static_cast<std::size_t>(pos);
  return to_upper_full(text.substr(0, len)) + std::string(text.substr(len));
}

std::optional<PatchAction> recase_token(const DocToken& token, std::string_view new_core) {
  const Punctuation punct = punctuation_of(token.text);
  std::string shown(punct.leading);
  shown += new_core;
  shown += punct.trailing;
  // Skipping an unchanged token avoids a patch without effect, for example when upper-casing a
  // word already in capitals.
  if (shown == token.text) return std::nullopt;
  return PatchAction{PatchAction::Replace{token.seq, std::move(shown)}};
}

std::vector<PatchAction> hide_selected_words(std::span<const DocToken> tokens,
                                             const std::optional<std::vector<bool>>& selector) {
  std::vector<PatchAction> patches;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (selected(selector, i)) hide_shown_words(patches, tokens[i]);
  }
  return patches;
}

std::vector<PatchAction> hide_list_matches(std::span<const DocToken> tokens, std::size_t span_first,
                                           const std::vector<FillerWords>& entries,
                                           const SentenceStarts& sentence_starts,
                                           const std::optional<std::vector<bool>>& selector) {
  std::vector<bool> marks(tokens.size(), false);
  // List entries are matched against the full span before the selector is applied, so an
  // unselected word can still help complete an entry of several words. Only the selected part is
  // then hidden: marks 1 1 0 with selector 0 1 1 leave 0 1 0.
  mark_list_matches(entries, tokens, span_first, sentence_starts, marks);
  if (selector) {
    const std::size_t n = std::min(marks.size(), selector->size());
    for (std::size_t i = 0; i < n; ++i) marks[i] = marks[i] && (*selector)[i];
  }
  std::vector<PatchAction> patches;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (marks[i]) hide_shown_words(patches, tokens[i]);
  }
  return patches;
}

std::vector<PatchAction> replace_phrase(std::span<const DocToken> tokens, std::string_view a, std::string_view b) {
  const std::vector<std::string> words = phrase_words(a);
  // Splitting and rejoining reduces runs of white space to single spaces and trims the ends.
  const std::string replacement = join_words(split_words(b), nullptr);
  const bool spoken_case = any_char_has(replacement, UCHAR_UPPERCASE);
  std::vector<PatchAction> patches;
  // Matches are found once on the original tokens, so a replacement that contains the searched
  // phrase is not replaced again.
  for (const PhraseMatch& match : find_phrase_matches(tokens, words)) {
    // Both match positions are inclusive, hence the + 1 for the length.
    const auto replaced = tokens.subspan(match.first, match.last - match.first + 1);
    const std::string text = spoken_case ? replacement : carry_case(replaced, replacement);
    for (PatchAction& p : phrase_patches(tokens, match, text)) patches.push_back(std::move(p));
  }
  return patches;
}

std::vector<PatchAction> redact_phrase(std::span<const DocToken> tokens, std::string_view term,
                                       std::string_view redaction_text) {
  std::vector<PatchAction> patches;
  // An occurrence of several words shows the redaction text once, and the text is used exactly as
  // given, including its spacing.
  for (const PhraseMatch& match : find_phrase_matches(tokens, phrase_words(term))) {
    for (PatchAction& p : phrase_patches(tokens, match, redaction_text)) patches.push_back(std::move(p));
  }
  return patches;
}

std::vector<PatchAction> capitalize_scope(std::span<const DocToken> tokens, std::size_t span_first,
                                          std::string_view style, const SentenceStarts& sentence_starts,
                                          const std::optional<std::vector<bool>>& selector) {
  std::vector<PatchAction> patches;
  // Drops the empty result `recase_token` gives for a word that already reads as wanted.
  const auto emit = [&](const DocToken& token, std::string_view new_core) {
    if (auto patch = recase_token(token, new_core)) patches.push_back(std::move(*patch));
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const DocToken& token = tokens[i];
    if (style == "title") {
      // A selector does not narrow a title: it is a property of the whole span.
      const std::string lower = to_lower_full(token.core);
      // The word is lowered first so that the list lookup ignores its original case. "THE lord OF
      // the rings" becomes "The Lord of the Rings": the first "the" is kept out by its position,
      // the second is not.
      const bool keep_small = is_title_small_word(lower) && i != 0 && i + 1 != tokens.size();
      emit(token, keep_small ? lower : capitalize_first(lower));
      continue;
    }
    if (!selected(selector, i)) continue;
    if (style == "upper") {
      emit(token, to_upper_full(token.core));
    } else if (style == "lower") {
      emit(token, to_lower_full(token.core));
    } else {
      // Converts the span index to a document position: with `span_first` 10, index 2 looks up
      // entry 12. A position past the end of `sentence_starts` counts as not starting a sentence.
      const std::size_t at = span_first + i;
      const bool starts_sentence = at < sentence_starts.size() && sentence_starts[at];
      // Testing for lower case leaves alone words that begin with a digit or are already
      // capitalised.
      if (starts_sentence && first_char_has(token.core, UCHAR_LOWERCASE)) emit(token, capitalize_first(token.core));
    }
  }
  return patches;
}

}  // namespace quillon
