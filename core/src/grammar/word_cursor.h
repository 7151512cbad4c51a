// The shared building blocks of the command grammar: a cursor over the words after the command
// word, and the readers of keywords, names, counts, number words, scope phrases, each-predicates and
// selector clauses. Readers work on normalised words and never look back: each returns a value,
// nothing (no word consumed, the caller may try something else), or a not-a-command failure (words
// it consumed stay consumed; its caller then fails as a whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/parser_context.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

// The words cannot be understood as a command.
struct NotACommand {
  bool operator==(const NotACommand&) const = default;
};

// A reader's answer: a value, nothing, or a failure.
template <typename T>
using Reading = Result<std::optional<T>, NotACommand>;

class WordCursor {
 public:
  WordCursor(std::span<const ParseWord> words, const ParserContext& context);

  const ParserContext& context() const { return *context_; }
  std::size_t position() const { return position_; }
  std::size_t size() const { return words_.size(); }
  std::size_t remaining() const { return words_.size() - position_; }
  bool at_end() const { return position_ >= words_.size(); }

  // The word `ahead` places after the cursor, as given and normalised; null / "" past the end.
  const ParseWord* peek(std::size_t ahead = 0) const;
  std::string_view peek_norm(std::size_t ahead = 0) const;
  void advance(std::size_t count = 1) { position_ = std::min(position_ + count, words_.size()); }

  // Consumes the next word when its normalised form matches `keyword` fuzzily.
  bool eat_keyword(std::string_view keyword);
  // True when the next word matches `keyword` fuzzily; consumes nothing.
  bool next_is(std::string_view keyword, std::size_t ahead = 0) const;

 private:
  std::span<const ParseWord> words_;
  std::vector<std::string> norms_;
  std::size_t position_ = 0;
  const ParserContext* context_;
};

// The next word, normalised, when it is not empty and not reserved.
std::optional<std::string> read_single_name(WordCursor& cursor);
// The first known phrase (longest first) whose words equal the next normalised words exactly.
std::optional<std::string> match_known_phrase(WordCursor& cursor);
// match_known_phrase, else read_single_name.
std::optional<std::string> read_name(WordCursor& cursor);
// Normalised words up to the end, an empty word or a reserved word; at least one.
std::optional<std::string> read_name_phrase(WordCursor& cursor);
// Normalised words up to the end or an empty word (reserved words included); at least one.
std::optional<std::string> read_rest_words(WordCursor& cursor);

// A non-negative number from digits (fitting a signed 64-bit integer) or a small number word.
std::optional<std::int64_t> parse_number_word(std::string_view word);

// An optional repeat count (1 to 2^32 - 1) after undo and scratch, with an optional "times".
std::optional<std::uint32_t> read_count(WordCursor& cursor);

// The target of save and add: "that" (since the last command) or a scope phrase, which must be there.
Result<ScopePhrase, NotACommand> read_target(WordCursor& cursor);

Reading<ScopePhrase> parse_scope_phrase(WordCursor& cursor);
Reading<EachPredicate> parse_each_predicate(WordCursor& cursor);
Reading<Selector> parse_selector_clause(WordCursor& cursor);

}  // namespace quillon
