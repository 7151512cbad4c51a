/*
 * Reads names, numbers, scopes and selectors from a list of command words, left to right. A
 * WordCursor normalises the words once and keeps one position, which the readers share and move
 * forward as they accept words. The small readers (names, counts, number words) return an empty
 * optional when nothing fits; the phrase parsers built on them also tell "nothing here" from
 * "started but broken". A keyword that opens a phrase commits the parser to it, so after a failure
 * the caller must give up instead of trying another form at the same cursor.
 */
#include "grammar/word_cursor.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "model/words.h"

namespace quillon {
namespace {

NotACommand not_a_command() { return NotACommand{}; }

template <typename T>
Reading<T> found(T value) {
  return std::optional<T>(std::move(value));
}

template <typename T>
Reading<T> nothing() {
  return std::optional<T>();
}

template <typename T>
Reading<T> failure() {
  return make_error(not_a_command());
}

}  // namespace

// words_ only views the caller's words and context_ only points to the caller's context, so both
// must outlive the cursor. norms_ has one entry for each word at the same index and is not changed
// afterwards, so the views that peek_norm returns stay valid while the cursor moves.
WordCursor::WordCursor(std::span<const ParseWord> words, const ParserContext& context)
    : words_(words), context_(&context) {
  norms_.reserve(words.size());
  for (const ParseWord& w : words) norms_.push_back(normalize_token(w.text));
}

const ParseWord* WordCursor::peek(std::size_t ahead) const {
  return position_ + ahead < words_.size() ? &words_[position_ + ahead] : nullptr;
}

std::string_view WordCursor::peek_norm(std::size_t ahead) const {
  return position_ + ahead < norms_.size() ? std::string_view(norms_[position_ + ahead]) : std::string_view();
}

bool WordCursor::next_is(std::string_view keyword, std::size_t ahead) const {
  // The bounds test keeps the empty text that peek_norm gives past the end from being matched as
  // if it were a word.
  return position_ + ahead < words_.size() && fuzzy_match(context_->phonetic_length, peek_norm(ahead), keyword);
}

bool WordCursor::eat_keyword(std::string_view keyword) {
  if (!next_is(keyword)) return false;
  advance();
  return true;
}

std::optional<std::string> read_single_name(WordCursor& cursor) {
  if (cursor.at_end()) return std::nullopt;
  const std::string_view word = cursor.peek_norm();
  if (word.empty() || is_reserved_word(word)) return std::nullopt;
  cursor.advance();
  return std::string(word);
}

std::optional<std::string> match_known_phrase(WordCursor& cursor) {
  for (const auto& phrase : cursor.context().known_phrases) {
    // An empty phrase would match without consuming a word. The first match wins, so the order of
    // the list matters: were "a" before "a b", the word "b" would be left unread.
    if (phrase.empty() || phrase.size() > cursor.remaining()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < phrase.size() && equal; ++i) equal = cursor.peek_norm(i) == phrase[i];
    if (!equal) continue;
    cursor.advance(phrase.size());
    return join_words(phrase);
  }
  return std::nullopt;
}

std::optional<std::string> read_name(WordCursor& cursor) {
  if (auto phrase = match_known_phrase(cursor)) return phrase;
  return read_single_name(cursor);
}

std::optional<std::string> read_name_phrase(WordCursor& cursor) {
  std::vector<std::string> words;
  while (!cursor.at_end()) {
    const std::string_view word = cursor.peek_norm();
    if (word.empty() || is_reserved_word(word)) break;
    words.emplace_back(word);
    cursor.advance();
  }
  if (words.empty()) return std::nullopt;
  return join_words(words);
}

// Since reserved words are taken too, nothing that a keyword introduces can follow such a text; it
// has to be the last part of a phrase.
std::optional<std::string> read_rest_words(WordCursor& cursor) {
  std::vector<std::string> words;
  while (!cursor.at_end() && !cursor.peek_norm().empty()) {
    words.emplace_back(cursor.peek_norm());
    cursor.advance();
  }
  if (words.empty()) return std::nullopt;
  return join_words(words);
}

std::optional<std::int64_t> parse_number_word(std::string_view word) {
  if (word.empty()) return std::nullopt;
  // Digits with at most one leading sign, fitting a signed 64-bit integer; negative values are no number.
  std::string_view digits = word;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // The digit test is needed because from_chars accepts a minus itself: "+-5" loses its plus above
  // and would otherwise come out as -5. "-0" is accepted as 0, while "-5" and numbers that
  // overflow fall through to the word table and find no match.
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size() && (!negative || value == 0)) return value;
  }
  // Words that sound like a number count as that number, so "scratch to" means 2 and "ate" means
  // 8.
  static constexpr std::pair<std::string_view, std::int64_t> kWords[] = {
      {"zero", 0},    {"one", 1},       {"won", 1},       {"two", 2},      {"to", 2},        {"too", 2},
      {"three", 3},   {"four", 4},      {"for", 4},       {"fore", 4},     {"five", 5},      {"six", 6},
      {"seven", 7},   {"eight", 8},     {"ate", 8},       {"nine", 9},     {"ten", 10},      {"eleven", 11},
      {"twelve", 12}, {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
      {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20}};
  for (const auto& [text, value] : kWords) {
    if (text == word) return value;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_count(WordCursor& cursor) {
  if (cursor.at_end()) return std::nullopt;
  const std::string_view word = cursor.peek_norm();
  std::optional<std::int64_t> value;
  if (word == "thrice") {
    value = 3;
  } else if (word == "twice") {
    value = 2;
  } else {
    value = parse_number_word(word);
  }
  // The range test comes before the cast to 32 bits and before any word is consumed: "zero" and
  // 4294967296 are refused and stay unread, 4294967295 is the largest count.
  if (!value || *value < 1 || *value >= (std::int64_t{1} << 32)) return std::nullopt;
  cursor.advance();
  cursor.eat_keyword("times");
  return static_cast<std::uint32_t>(*value);
}

Result<ScopePhrase, NotACommand> read_target(WordCursor& cursor) {
  if (cursor.peek_norm() == "that" && !cursor.at_end()) {
    cursor.advance();
    return ScopePhrase{ScopePhrase::SinceLastCommand{}};
  }
  // A broken scope phrase is passed on as it is; an absent one, which parse_scope_phrase reports
  // as a success, becomes a failure here because a target is required.
  QUILLON_TRY_ASSIGN(auto scope, parse_scope_phrase(cursor));
  if (!scope) return make_error(not_a_command());
  return std::move(*scope);
}

Reading<ScopePhrase> parse_scope_phrase(WordCursor& cursor) {
  using S = ScopePhrase;
  if (cursor.eat_keyword("last")) {
    if (cursor.eat_keyword("sentence")) return found(S{S::LastSentence{}});
    if (cursor.eat_keyword("paragraph")) return found(S{S::LastParagraph{}});
    return failure<S>();
  }
  if (cursor.eat_keyword("since")) {
    if (cursor.eat_keyword("marker")) {
      if (auto name = read_name(cursor)) return found(S{S::SinceMarker{std::move(*name)}});
      return failure<S>();
    }
    if (cursor.eat_keyword("last") && cursor.eat_keyword("command")) return found(S{S::SinceLastCommand{}});
    return failure<S>();
  }
  if (cursor.eat_keyword("everything")) {
    if (cursor.eat_keyword("before") && cursor.eat_keyword("this")) return found(S{S::EverythingBeforeThis{}});
    return failure<S>();
  }
  if (cursor.eat_keyword("entire")) {
    if (cursor.eat_keyword("session")) return found(S{S::EntireSession{}});
    return failure<S>();
  }
  if (cursor.eat_keyword("between")) {
    auto first = read_name(cursor);
    if (!first || !cursor.eat_keyword("and")) return failure<S>();
    // "here" is tried before a name, so a word that matches it is not read as a marker name.
    if (cursor.eat_keyword("here")) return found(S{S::Between{std::move(*first), BetweenEnd{BetweenEnd::Here{}}}});
    auto second = read_name(cursor);
    if (!second) return failure<S>();
    return found(S{S::Between{std::move(*first), BetweenEnd{BetweenEnd::Marker{std::move(*second)}}}});
  }
  if (cursor.eat_keyword("each")) {
    std::optional<EachUnit> unit;
    if (cursor.eat_keyword("sentence")) {
      unit = EachUnit::Sentence;
    } else if (cursor.eat_keyword("paragraph")) {
      unit = EachUnit::Paragraph;
    } else if (cursor.eat_keyword("section")) {
      unit = EachUnit::Section;
    } else {
      return failure<S>();
    }
    // No predicate is fine and leaves the optional empty; only a broken one fails. "each sentence
    // longer than five words in notes" gives Sentence, LongerThan{5, Words} and the domain
    // "notes".
    auto predicate = parse_each_predicate(cursor);
    if (!predicate) return failure<S>();
    std::optional<std::string> domain;
    if (cursor.eat_keyword("in")) {
      domain = read_name(cursor);
      if (!domain) return failure<S>();
    }
    return found(S{S::Each{*unit, std::move(predicate.value()), std::move(domain)}});
  }
  // Tried last, so the keywords above win over a variable whose name starts with one of them.
  if (auto name = match_known_phrase(cursor)) return found(S{S::Variable{std::move(*name)}});
  return nothing<S>();
}

Reading<EachPredicate> parse_each_predicate(WordCursor& cursor) {
  using P = EachPredicate;
  const bool longer = cursor.next_is("longer");
  if (longer || cursor.next_is("shorter")) {
    cursor.advance();
    if (!cursor.eat_keyword("than")) return failure<P>();
    const auto n = parse_number_word(cursor.peek_norm());
    if (cursor.at_end() || !n) return failure<P>();
    cursor.advance();
    std::optional<LengthUnit> unit;
    if (cursor.eat_keyword("words")) {
      unit = LengthUnit::Words;
    } else if (cursor.eat_keyword("sentences")) {
      unit = LengthUnit::Sentences;
    } else {
      return failure<P>();
    }
    // The cast cannot meet a negative number, since parse_number_word returns none; zero is
    // allowed here, unlike in read_count.
    const auto count = static_cast<std::size_t>(*n);
    return found(longer ? P{P::LongerThan{count, *unit}} : P{P::ShorterThan{count, *unit}});
  }
  if (cursor.eat_keyword("containing")) {
    // Only one word is taken, so that a following "in" and its name are left for
    // parse_scope_phrase.
    if (auto term = read_single_name(cursor)) return found(P{P::Containing{std::move(*term)}});
    return failure<P>();
  }
  return nothing<P>();
}

Reading<Selector> parse_selector_clause(WordCursor& cursor) {
  using S = Selector;
  if (!cursor.eat_keyword("where")) return nothing<S>();
  // From here on the clause is committed: "where" has been read, so whatever does not fit below is
  // a failure and not nothing.
  if (!cursor.eat_keyword("word")) return failure<S>();
  auto term = [&]() { return read_rest_words(cursor); };
  if (cursor.eat_keyword("starts")) {
    if (!cursor.eat_keyword("with")) return failure<S>();
    if (auto t = term()) return found(S{S::StartsWith{std::move(*t)}});
    return failure<S>();
  }
  if (cursor.eat_keyword("ends")) {
    if (!cursor.eat_keyword("with")) return failure<S>();
    if (auto t = term()) return found(S{S::EndsWith{std::move(*t)}});
    return failure<S>();
  }
  if (cursor.eat_keyword("contains")) {
    if (auto t = term()) return found(S{S::Contains{std::move(*t)}});
    return failure<S>();
  }
  if (cursor.eat_keyword("is")) {
    if (cursor.eat_keyword("capitalized")) return found(S{S::IsCapitalized{}});
    if (cursor.eat_keyword("a") && cursor.eat_keyword("number")) return found(S{S::IsNumber{}});
    return failure<S>();
  }
  if (cursor.eat_keyword("in")) {
    if (auto list = read_single_name(cursor)) return found(S{S::InList{std::move(*list)}});
    return failure<S>();
  }
  return failure<S>();
}

}  // namespace quillon
