/*
 * Turns a scope phrase into one inclusive span of tokens, or an "each" request into a list of
 * spans, and marks the tokens of a span that a selector picks. Two kinds of position meet here:
 * indexes into doc.tokens give document order, while markers, regions and the watermark hold seq
 * values, which need not rise along the document. Helpers translate seq conditions into index
 * spans. A scope that matches no token is an error and not an empty span; selector_mask relies on
 * getting a non-empty span and returns a mask counted from its start.
 */
#include "resolve/scope_resolution.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <tuple>

#include "util/overloaded.h"

namespace quillon {
namespace {

// Stands for the end of a region that is still open. Adding 1 to it would wrap to 0, so end_range
// tests for it first.
constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::uint64_t>::max();

ResolveError nothing_to_act_on() { return ResolveError{ResolveError::NothingToActOn{}}; }

// Whether the text, trailing white space aside, ends in sentence punctuation. The punctuation is
// ASCII, so only the white space needs decoding (backwards, one character at a time).
bool ends_sentence(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t start = end;
    UChar32 c;
    // Moves start back to the beginning of the character before end and sets c negative for
    // ill-formed bytes, which then match neither white space nor punctuation.
    U8_PREV(bytes, 0, start, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      end = start;
      continue;
    }
    // The last character that is not white space decides alone: "Done. " ends a sentence, "Done.)"
    // does not.
    return c == '.' || c == '!' || c == '?';
  }
  return false;
}

bool first_char_is_uppercase(std::string_view text) {
  // U8_NEXT reads the first byte without checking the length, so empty text must leave here.
  if (text.empty()) return false;
  std::int32_t pos = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, static_cast<std::int32_t>(text.size()), c);
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}

// Moves can leave tokens out of seq order, so this is the smallest qualifying seq, not the first
// qualifying token in document order; ties go to the earlier token.
std::optional<std::size_t> token_at_or_after(std::span<const DocToken> tokens, std::uint64_t p) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // With seqs 5, 9, 7 and p = 6 the result is index 2, whose seq 7 is the smallest that
    // qualifies, although index 1 qualifies earlier in the document.
    if (tokens[i].seq >= p && (!best || tokens[i].seq < tokens[*best].seq)) best = i;
  }
  return best;
}


// The first and last token, in document order, that satisfy `covers`.
template <typename Pred>
std::optional<TokenSpan> covering_span(std::span<const DocToken> tokens, Pred covers) {
  // The span is the hull of the matches, so tokens between them are included even if they do not
  // match: seqs 1, 9, 2 with a test for "below 3" give 0..2.
  std::optional<TokenSpan> span;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!covers(tokens[i].seq)) continue;
    if (!span) span = TokenSpan{i, i};
    span->last = i;
  }
  return span;
}

Result<TokenSpan, ResolveError> whole_document(const DocView& doc) {
  // Without this check size() - 1 would wrap around on an empty document.
  if (doc.tokens.empty()) return make_error(nothing_to_act_on());
  return TokenSpan{0, doc.tokens.size() - 1};
}

Result<TokenSpan, ResolveError> from_position_to_end(const DocView& doc, std::uint64_t p) {
  const auto start = token_at_or_after(doc.tokens, p);
  if (!start) return make_error(nothing_to_act_on());
  // The span runs to the end in document order, so it can include a moved token whose seq is below
  // p.
  return TokenSpan{*start, doc.tokens.size() - 1};
}

// A marker or region by name; values and derived values have no place in the document.
Result<const VarEntry*, ResolveError> find_place(const DocView& doc, const std::string& name) {
  const auto it = doc.variables.find(name);
  if (it == doc.variables.end()) return make_error(ResolveError{ResolveError::UnknownMarker{name}});
  if (std::holds_alternative<VarEntry::Value>(it->second.value) ||
      std::holds_alternative<VarEntry::Derived>(it->second.value)) {
    // The name exists but has no position, which is reported differently from a name that was
    // never defined.
    return make_error(ResolveError{ResolveError::NotARegion{name}});
  }
  // Points into doc.variables, so it is usable only while that map keeps the entry.
  return &it->second;
}

Result<TokenSpan, ResolveError> named_place_span(const DocView& doc, const std::string& name) {
  QUILLON_TRY_ASSIGN(const VarEntry* entry, find_place(doc, name));
  // A point has no extent of its own and stands for everything from its position on; a region
  // stands for the tokens it covers.
  if (const auto* point = std::get_if<VarEntry::Point>(&entry->value)) {
    return from_position_to_end(doc, point->at_tok);
  }
  // Value and Derived were rejected by find_place and Point has returned above, which leaves
  // Region; std::get would throw for anything else.
  const auto& region = std::get<VarEntry::Region>(entry->value);
  const auto span = covering_span(doc.tokens, [&](std::uint64_t seq) { return region.covers(seq); });
  if (!span) return make_error(nothing_to_act_on());
  return *span;
}

// A seq bound of a half-open range; `unbounded` lies past every seq.
struct SeqBound {
  bool unbounded = false;
  std::uint64_t value = 0;
};

// An unbounded value counts as equal to another unbounded one and greater than every finite one.
// The value field is ignored when unbounded is set.
bool bound_le(SeqBound a, SeqBound b) { return b.unbounded || (!a.unbounded && a.value <= b.value); }

// The seqs that one end of a "between" occupies, from lo up to but not including hi. A point has
// lo equal to hi and so takes up no words.
struct SeqRange {
  SeqBound lo, hi;
};

Result<SeqRange, ResolveError> end_range(const DocView& doc, const std::string& name) {
  QUILLON_TRY_ASSIGN(const VarEntry* entry, find_place(doc, name));
  if (const auto* point = std::get_if<VarEntry::Point>(&entry->value)) {
    return SeqRange{{false, point->at_tok}, {false, point->at_tok}};
  }
  const auto& region = std::get<VarEntry::Region>(entry->value);
  // An empty region still has a position and acts like a point at its start.
  if (region.empty) return SeqRange{{false, region.start_tok}, {false, region.start_tok}};
  // The inclusive end becomes exclusive by adding 1, so a closed region 4..6 gives 4 to 7. An open
  // region, or an end at the maximum seq, becomes unbounded instead, since the addition would
  // wrap.
  const bool open_ended = !region.closed || region.end_tok == kMaxSeq;
  return SeqRange{{false, region.start_tok}, {open_ended, open_ended ? 0 : region.end_tok + 1}};
}

Result<TokenSpan, ResolveError> between_span(const DocView& doc, const ScopePhrase::Between& between) {
  QUILLON_TRY_ASSIGN(const SeqRange a, end_range(doc, between.a));
  // The default second end lies past every seq, so it sorts after the first one and the range runs
  // on to the last word.
  const SeqBound here{true, 0};
  SeqRange b{here, here};
  if (const auto* marker = std::get_if<BetweenEnd::Marker>(&between.b.value)) {
    QUILLON_TRY_ASSIGN(b, end_range(doc, marker->name));
  }
  // The words between the two ends, whichever was named first.
  const SeqRange range = bound_le(a.lo, b.lo) ? SeqRange{a.hi, b.lo} : SeqRange{b.hi, a.lo};
  // For a region 4..6 and a point at 10 the range is 7 up to 10, whichever is named first. If the
  // ends overlap, lo is not below hi and no token matches; if the earlier end is unbounded,
  // nothing can lie after it. Both cases end as nothing to act on.
  const auto span = covering_span(doc.tokens, [&](std::uint64_t seq) {
    return !range.lo.unbounded && seq >= range.lo.value && (range.hi.unbounded || seq < range.hi.value);
  });
  if (!span) return make_error(nothing_to_act_on());
  return *span;
}

// Regions that no other region strictly encloses, as token spans in order, without duplicates.
std::vector<TokenSpan> section_spans(const DocView& doc) {
  struct Bounds {
    const VarEntry::Region* region;
    std::uint64_t start, end;
  };
  std::vector<Bounds> regions;
  for (const auto& [name, entry] : doc.variables) {
    const auto* region = std::get_if<VarEntry::Region>(&entry.value);
    if (region != nullptr && !region->empty) {
      // An open region reaches to the maximum seq here, so it encloses every other region that
      // starts at or after its start, unless the bounds are identical.
      regions.push_back({region, region->start_tok, region->closed ? region->end_tok : kMaxSeq});
    }
  }
  std::vector<TokenSpan> spans;
  for (const Bounds& inner : regions) {
    // Enclosure is judged on seq bounds: of 1..10, 2..4 and 12..15 only 2..4 is dropped. Regions
    // with identical bounds do not enclose each other, so both stay and their equal spans are
    // merged below.
    const bool enclosed = std::any_of(regions.begin(), regions.end(), [&](const Bounds& outer) {
      return outer.start <= inner.start && outer.end >= inner.end &&
             (outer.start != inner.start || outer.end != inner.end);
    });
    if (enclosed) continue;
    const auto span =
        covering_span(doc.tokens, [&](std::uint64_t seq) { return inner.region->covers(seq); });
    // A region whose tokens are all gone from the document yields no span and is skipped without
    // an error.
    if (span) spans.push_back(*span);
  }
  if (spans.size() >= 2) {
    // Regions were collected in the map's order, not the document's. Sorting must also come before
    // std::unique, which removes only adjacent duplicates.
    std::sort(spans.begin(), spans.end(),
              [](const TokenSpan& x, const TokenSpan& y) { return std::tie(x.first, x.last) < std::tie(y.first, y.last); });
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  }
  return spans;
}

std::size_t overlapping_count(const std::vector<TokenSpan>& sentences, TokenSpan span) {
  // A sentence counts as soon as it shares one token with the span: for the span 3..5, the
  // sentences 0..3, 4..4 and 5..9 count as three.
  return static_cast<std::size_t>(std::count_if(sentences.begin(), sentences.end(), [&](const TokenSpan& s) {
    return s.last >= span.first && s.first <= span.last;
  }));
}

// Only text is folded, so lower must already be in lower case. The sizes are compared first
// because this form of std::equal would read past a shorter second range.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char c, char l) {
           return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<TokenSpan> sentence_spans(std::span<const DocToken> tokens) {
  std::vector<TokenSpan> spans;
  std::size_t first = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // The last token always closes a sentence, and testing that first keeps tokens[i + 1] within
    // bounds. The spans therefore cover every token without gaps, also when the text ends without
    // punctuation.
    const bool closes = i + 1 == tokens.size() || ends_sentence(tokens[i].text) ||
                        tokens[i + 1].utterance_id != tokens[i].utterance_id;
    if (closes) {
      spans.push_back({first, i});
      first = i + 1;
    }
  }
  return spans;
}

std::vector<TokenSpan> paragraph_spans(std::span<const DocToken> tokens) {
  std::vector<TokenSpan> spans;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Only neighbours are joined: paragraph numbers 1, 1, 2, 1 give three spans, because the last
    // token does not return to the first one.
    if (!spans.empty() && tokens[i].paragraph == tokens[spans.back().last].paragraph) {
      spans.back().last = i;
    } else {
      spans.push_back({i, i});
    }
  }
  return spans;
}

std::vector<bool> sentence_start_mask(std::span<const DocToken> tokens) {
  std::vector<bool> mask(tokens.size(), false);
  for (const TokenSpan& s : sentence_spans(tokens)) mask[s.first] = true;
  return mask;
}

bool SentenceStarts::operator[](std::size_t i) const {
  assert(i < tokens_.size());
  // The rule of sentence_spans seen from the following token, which allows a single lookup without
  // a full pass; the two must change together. Testing i == 0 first keeps i - 1 from wrapping.
  return i == 0 || tokens_[i].utterance_id != tokens_[i - 1].utterance_id || ends_sentence(tokens_[i - 1].text);
}

std::optional<TokenSpan> last_sentence_span(std::span<const DocToken> tokens) {
  if (tokens.empty()) return std::nullopt;
  const SentenceStarts starts(tokens);
  // Walks back from the last token and stops at index 0 at the latest, because index 0 always
  // starts a sentence.
  std::size_t first = tokens.size() - 1;
  while (!starts[first]) --first;
  return TokenSpan{first, tokens.size() - 1};
}

std::optional<TokenSpan> last_paragraph_span(std::span<const DocToken> tokens) {
  if (tokens.empty()) return std::nullopt;
  // Stops at the first change of paragraph number, so it gives the same span as the last one from
  // paragraph_spans.
  std::size_t first = tokens.size() - 1;
  while (first > 0 && tokens[first - 1].paragraph == tokens.back().paragraph) --first;
  return TokenSpan{first, tokens.size() - 1};
}

Result<TokenSpan, ResolveError> scope_phrase_spans(const ScopePhrase& scope, const DocView& doc) {
  // Each denotes many spans and cannot be answered with one, so it fails here; resolve_each_scope
  // handles it. Lambdas that return either an error or a span name their return type because
  // std::visit needs the same type from all of them.
  return std::visit(
      Overloaded{
          [&](const ScopePhrase::LastSentence&) -> Result<TokenSpan, ResolveError> {
            const auto span = last_sentence_span(doc.tokens);
            if (!span) return make_error(nothing_to_act_on());
            return *span;
          },
          [&](const ScopePhrase::LastParagraph&) -> Result<TokenSpan, ResolveError> {
            const auto span = last_paragraph_span(doc.tokens);
            if (!span) return make_error(nothing_to_act_on());
            return *span;
          },
          [&](const ScopePhrase::SinceMarker& s) { return named_place_span(doc, s.name); },
          [&](const ScopePhrase::Variable& v) { return named_place_span(doc, v.name); },
          [&](const ScopePhrase::SinceLastCommand&) {
            // With no watermark there is no position to start from, and the scope widens to the
            // whole document.
            return doc.last_watermark ? from_position_to_end(doc, *doc.last_watermark) : whole_document(doc);
          },
          [&](const ScopePhrase::EverythingBeforeThis&) { return whole_document(doc); },
          [&](const ScopePhrase::EntireSession&) { return whole_document(doc); },
          [&](const ScopePhrase::Between& b) { return between_span(doc, b); },
          [&](const ScopePhrase::Each&) -> Result<TokenSpan, ResolveError> { return make_error(nothing_to_act_on()); },
      },
      scope.value);
}

Result<std::vector<TokenSpan>, ResolveError> resolve_each_scope(EachUnit unit,
                                                                const std::optional<EachPredicate>& predicate,
                                                                const std::optional<std::string>& domain,
                                                                const DocView& doc) {
  std::optional<TokenSpan> domain_span;
  if (domain) {
    // The domain is resolved like a named scope, so a point works too and limits the candidates to
    // the part from there to the end.
    QUILLON_TRY_ASSIGN(domain_span, scope_phrase_spans(ScopePhrase{ScopePhrase::Variable{*domain}}, doc));
  }

  std::vector<TokenSpan> candidates;
  switch (unit) {
    case EachUnit::Sentence: candidates = sentence_spans(doc.tokens); break;
    case EachUnit::Paragraph: candidates = paragraph_spans(doc.tokens); break;
    case EachUnit::Section: candidates = section_spans(doc); break;
  }

  if (domain_span) {
    // A candidate must lie entirely inside the domain and is dropped, not cut, otherwise: with the
    // domain 4..9, the sentence 2..5 goes.
    std::erase_if(candidates,
                  [&](const TokenSpan& s) { return s.first < domain_span->first || s.last > domain_span->last; });
  }

  if (predicate) {
    std::vector<TokenSpan> sentences;
    // Lengths in words are token counts, so 3..5 has 3. For the other unit the document's
    // sentences are computed on first use and kept for later candidates; a candidate implies at
    // least one token, so the list is not empty after that.
    const auto count = [&](const TokenSpan& s, LengthUnit length_unit) -> std::size_t {
      if (length_unit == LengthUnit::Words) return s.last - s.first + 1;
      if (sentences.empty()) sentences = sentence_spans(doc.tokens);
      return overlapping_count(sentences, s);
    };
    std::erase_if(candidates, [&](const TokenSpan& s) {
      // Both length limits are strict: "longer than 5" drops a candidate of exactly 5. Containing
      // compares the term with the whole norm of one token, not with a part of it.
      return !std::visit(Overloaded{
                             [&](const EachPredicate::LongerThan& p) { return count(s, p.unit) > p.n; },
                             [&](const EachPredicate::ShorterThan& p) { return count(s, p.unit) < p.n; },
                             [&](const EachPredicate::Containing& p) {
                               for (std::size_t i = s.first; i <= s.last; ++i) {
                                 if (doc.tokens[i].norm == p.term) return true;
                               }
                               return false;
                             },
                         },
                         predicate->value);
    });
  }

  if (candidates.empty()) return make_error(nothing_to_act_on());
  // The cap is applied after the filters, so only spans that would really be acted on count, and
  // exactly kEachSpanCap of them are still accepted. The error carries the full number found.
  if (candidates.size() > kEachSpanCap) {
    return make_error(ResolveError{ResolveError::TooManySpans{candidates.size(), kEachSpanCap}});
  }
  return candidates;
}

void mark_list_matches(const std::vector<FillerWords>& entries, std::span<const DocToken> span_tokens,
                       std::size_t span_first, const SentenceStarts& sentence_starts, std::vector<bool>& marks) {
  const std::size_t n = span_tokens.size();
  for (const FillerWords& entry : entries) {
    const std::size_t k = entry.words.size();
    // An empty entry has nothing to match, and one longer than the span cannot fit.
    if (k == 0 || k > n) continue;
    const bool initial_only = entry.position == FillerPosition::Initial;
    // The start moves on by one token even after a match, so overlapping matches are all marked:
    // the entry "a a" marks all three tokens of "a a a".
    for (std::size_t i = 0; i + k <= n; ++i) {
      bool match = true;
      for (std::size_t j = 0; j < k && match; ++j) match = span_tokens[i + j].norm == entry.words[j];
      if (!match) continue;
      if (initial_only) {
        // i counts from the start of the span but sentence starts are indexed by document
        // position: with span_first 10, i = 2 asks about token 12. The marks below stay relative
        // to the span.
        const std::size_t at = span_first + i;
        if (at >= sentence_starts.size() || !sentence_starts[at]) continue;
      }
      for (std::size_t j = 0; j < k; ++j) marks[i + j] = true;
    }
  }
}

bool is_decimal_number(std::string_view word) {
  std::size_t i = 0;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  const std::string_view rest = word.substr(i);
  // These words count as numbers with or without a sign, but only when nothing follows them.
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity") ||
      equals_ignoring_ascii_case(rest, "nan")) {
    return true;
  }
  // Digits on both sides of the point add to one count, so "5." and ".5" pass while "." fails.
  std::size_t mantissa_digits = 0;
  while (i < word.size() && is_digit(word[i])) ++i, ++mantissa_digits;
  if (i < word.size() && word[i] == '.') {
    ++i;
    while (i < word.size() && is_digit(word[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < word.size() && is_digit(word[i])) ++i, ++exponent_digits;
    // An exponent letter needs at least one digit after it: "2e3" passes, "2e" and "2e+" do not.
    if (exponent_digits == 0) return false;
  }
  // Anything left over, as in "12kg" or "1,000", makes the word not a number.
  return i == word.size();
}

Result<std::vector<bool>, ResolveError> selector_mask(const Selector& selector, std::span<const DocToken> tokens,
                                                      TokenSpan span, const WordLists& lists,
                                                      const SentenceStarts& sentence_starts) {
  assert(span.first <= span.last && span.last < tokens.size());
  const auto span_tokens = tokens.subspan(span.first, span.last - span.first + 1);
  std::vector<bool> mask(span_tokens.size(), false);

  // List entries can span several tokens and may depend on sentence starts, so they are matched
  // over the whole span; the other selectors judge one token at a time.
  if (const auto* in_list = std::get_if<Selector::InList>(&selector.value)) {
    const auto it = lists.find(in_list->list);
    // A missing list is an error, whereas a known list without a match returns a mask that is all
    // false.
    if (it == lists.end()) return make_error(ResolveError{ResolveError::UnknownList{in_list->list}});
    mark_list_matches(it->second, span_tokens, span.first, sentence_starts, mask);
    return mask;
  }

  // Capitalization is read from core, the other tests use norm. An empty term satisfies the
  // prefix, suffix and substring tests for every token. The InList branch cannot be reached here
  // and exists because std::visit needs a handler for each alternative.
  const auto test = [&](const DocToken& token) {
    const std::string_view norm = token.norm;
    return std::visit(Overloaded{
                          [&](const Selector::StartsWith& s) { return norm.starts_with(s.term); },
                          [&](const Selector::EndsWith& s) { return norm.ends_with(s.term); },
                          [&](const Selector::Contains& s) { return norm.find(s.term) != std::string_view::npos; },
                          [&](const Selector::IsCapitalized&) { return first_char_is_uppercase(token.core); },
                          [&](const Selector::IsNumber&) { return !norm.empty() && is_decimal_number(norm); },
                          [&](const Selector::InList&) { return false; },
                      },
                      selector.value);
  };
  for (std::size_t i = 0; i < span_tokens.size(); ++i) mask[i] = test(span_tokens[i]);
  return mask;
}

std::optional<ScopePhrase> default_scope_phrase(DefaultScope scope, const DocView& doc) {
  switch (scope) {
    case DefaultScope::LastSentence: return ScopePhrase{ScopePhrase::LastSentence{}};
    case DefaultScope::LastParagraph: return ScopePhrase{ScopePhrase::LastParagraph{}};
    case DefaultScope::SinceLastCommand: return ScopePhrase{ScopePhrase::SinceLastCommand{}};
    case DefaultScope::EverythingBeforeThis: return ScopePhrase{ScopePhrase::EverythingBeforeThis{}};
    case DefaultScope::EntireSession: return ScopePhrase{ScopePhrase::EntireSession{}};
    // A point covers no tokens, so there is no phrase to return.
    case DefaultScope::Point: return std::nullopt;
    case DefaultScope::SinceLastMarkerElseLastParagraph: {
      // Names iterate in byte order, so `>=` leaves the name sorting last among equal positions.
      const std::pair<const std::string, std::uint64_t>* latest = nullptr;
      for (const auto& marker : doc.markers) {
        if (!latest || marker.second >= latest->second) latest = &marker;
      }
      // With no markers the scope falls back to the last paragraph.
      if (!latest) return ScopePhrase{ScopePhrase::LastParagraph{}};
      // The name comes from doc.markers, but scope_phrase_spans looks it up in doc.variables, so a
      // marker must be present in both to resolve.
      return ScopePhrase{ScopePhrase::SinceMarker{latest->first}};
    }
  }
  return std::nullopt;
}

}  // namespace quillon
