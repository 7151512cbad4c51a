// The text transforms behind delete, trim_fillers, replace, redact and capitalize: each turns the
// words of one resolved span into patch actions addressed by source token seq. They never look
// outside the tokens they are given and have no failure of their own: nothing found gives an empty
// list.
//
// A selector mask, when given, has one flag per span token. Sentence starts are those of the whole
// formed document, indexed by document position (the span's first position plus the index in the
// span).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "events/payloads.h"
#include "fold/doc_view.h"
#include "registry/fillers.h"
#include "resolve/scope_resolution.h"

namespace quillon {

// One occurrence of a phrase: positions in the tokens searched, both inclusive.
struct PhraseMatch {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const PhraseMatch&) const = default;
};

// The words of a phrase as they compare with DocToken::norm: split at white space and normalised.
// A word of punctuation alone becomes "" and keeps its place.
std::vector<std::string> phrase_words(std::string_view phrase);

// Non-overlapping occurrences of `words`, scanning left to right and resuming after each match.
// An empty word list, or one longer than the tokens, never matches.
std::vector<PhraseMatch> find_phrase_matches(std::span<const DocToken> tokens, const std::vector<std::string>& words);

// Shows `text` in place of one occurrence: a replace on its first token that keeps the first
// token's leading and the last token's trailing punctuation, then a hide for each further token.
std::vector<PatchAction> phrase_patches(std::span<const DocToken> tokens, PhraseMatch match, std::string_view text);

// The first character replaced by its full Unicode upper-case mapping (possibly several characters).
std::string capitalize_first(std::string_view text);

// A replace giving the token `new_core` between its own leading and trailing punctuation; none when
// that is what the token already shows.
std::optional<PatchAction> recase_token(const DocToken& token, std::string_view new_core);

// delete: hides every span token, or only those the selector marks.
std::vector<PatchAction> hide_selected_words(std::span<const DocToken> tokens,
                                             const std::optional<std::vector<bool>>& selector);

// trim_fillers: hides every occurrence of a list entry (an initial-only entry only where it begins a
// sentence), narrowed by the selector when one is given.
std::vector<PatchAction> hide_list_matches(std::span<const DocToken> tokens, std::size_t span_first,
                                           const std::vector<FillerWords>& entries,
                                           const SentenceStarts& sentence_starts,
                                           const std::optional<std::vector<bool>>& selector);

// replace: every occurrence of `a` shows `b` instead. A replacement holding an upper-case letter is
// used as spoken; otherwise it takes on the case pattern of the words it replaces (all capitals,
// every word capitalised, or the first word capitalised).
std::vector<PatchAction> replace_phrase(std::span<const DocToken> tokens, std::string_view a, std::string_view b);

// redact: every occurrence of `term` shows the redaction text, with no case carried over.
std::vector<PatchAction> redact_phrase(std::span<const DocToken> tokens, std::string_view term,
                                       std::string_view redaction_text);

// capitalize: "upper" and "lower" recase the selected words; "title" recases every word, keeping
// small words lower case unless they stand first or last; any other style (including "sentences" and
// "") capitalises selected sentence-initial words that begin in lower case.
std::vector<PatchAction> capitalize_scope(std::span<const DocToken> tokens, std::size_t span_first,
                                          std::string_view style, const SentenceStarts& sentence_starts,
                                          const std::optional<std::vector<bool>>& selector);

}  // namespace quillon
