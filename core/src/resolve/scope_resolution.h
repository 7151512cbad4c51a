// Scope resolution: turns the scope of a command into spans of the formed document's tokens, and a
// selector into a per-word mask over one span.
//
// Pure: everything is read from the arguments (the formed document and the engine's word lists),
// nothing is changed, and a span is valid only for the DocView it was computed from.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fold/doc_view.h"
#include "registry/fillers.h"
#include "registry/registry.h"
#include "resolve/resolve_error.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

// The engine's named word lists ("fillers" among them), as Engine::lists holds them.
using WordLists = std::map<std::string, std::vector<FillerWords>>;

// An each-scope never yields more spans than this: every command that runs once per span is bounded.
inline constexpr std::size_t kEachSpanCap = 64;

// Sentences, in order, covering every token: a sentence ends at a word whose text ends in '.', '!'
// or '?' (trailing white space aside), before a change of utterance, and at the last token.
// Paragraph numbers play no part.
std::vector<TokenSpan> sentence_spans(std::span<const DocToken> tokens);

// Paragraphs, in order, covering every token: runs of consecutive tokens with equal `paragraph`.
std::vector<TokenSpan> paragraph_spans(std::span<const DocToken> tokens);

// One flag per token, true exactly at the first token of each sentence.
std::vector<bool> sentence_start_mask(std::span<const DocToken> tokens);

// Whether each token begins a sentence, answered one token at a time: the answer depends only on the
// token and the one before it, so a command near the end of a long document reads only the tokens it
// asks about. The same flags as sentence_start_mask; it refers to `tokens`, which must outlive it.
class SentenceStarts {
 public:
  explicit SentenceStarts(std::span<const DocToken> tokens) : tokens_(tokens) {}
  std::size_t size() const { return tokens_.size(); }
  bool operator[](std::size_t i) const;

 private:
  std::span<const DocToken> tokens_;
};

// The last of sentence_spans and of paragraph_spans, found from the end of the document; none for
// no tokens.
std::optional<TokenSpan> last_sentence_span(std::span<const DocToken> tokens);
std::optional<TokenSpan> last_paragraph_span(std::span<const DocToken> tokens);

// Resolves every scope phrase but `Each` (which always gives nothing_to_act_on here; see
// resolve_each_scope). Names are looked up before any token is examined, so an unknown name is
// reported even for an empty document.
Result<TokenSpan, ResolveError> scope_phrase_spans(const ScopePhrase& scope, const DocView& doc);

// Resolves an `Each` phrase: the units (limited to the domain variable's span when given) that pass
// the predicate, in document order; none gives nothing_to_act_on, more than kEachSpanCap gives
// too_many_spans.
Result<std::vector<TokenSpan>, ResolveError> resolve_each_scope(EachUnit unit,
                                                                const std::optional<EachPredicate>& predicate,
                                                                const std::optional<std::string>& domain,
                                                                const DocView& doc);

// One flag per token of `span` (which must lie inside `tokens`), in order. `sentence_starts` is over
// the whole token list. Only `InList` can fail: unknown_list.
Result<std::vector<bool>, ResolveError> selector_mask(const Selector& selector, std::span<const DocToken> tokens,
                                                      TokenSpan span, const WordLists& lists,
                                                      const SentenceStarts& sentence_starts);

// Sets marks[i] for every token of `span_tokens` covered by an occurrence of an entry's words (compared
// exactly with `norm`). Occurrences may overlap. An initial-only entry counts only where its first
// word begins a sentence: sentence_starts[span_first + i], false past the end of the mask. `marks`
// is as long as `span_tokens`.
void mark_list_matches(const std::vector<FillerWords>& entries, std::span<const DocToken> span_tokens,
                       std::size_t span_first, const SentenceStarts& sentence_starts, std::vector<bool>& marks);

// Whether a normalised word is a decimal floating-point number: optional sign, then digits with an
// optional fraction (at least one digit on either side of the point) and an optional exponent, or one
// of inf, infinity, nan in any letter case. ASCII digits only; no white space, no hexadecimal.
bool is_decimal_number(std::string_view word);

// The scope phrase a function's default scope stands for when no scope was spoken; none for `Point`.
// The marker variant picks the marker of greatest position (the name sorting last among equals), or
// falls back on the last paragraph when there is no marker.
std::optional<ScopePhrase> default_scope_phrase(DefaultScope scope, const DocView& doc);

}  // namespace quillon
