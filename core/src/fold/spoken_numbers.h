// Spoken numbers: in the digits flow mode, consecutive number words ("twenty five", "nineteen oh
// five", "three point one four") fold into one word written in digits, keeping the punctuation that
// surrounded the spoken words.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/token.h"

namespace quillon {

// What the fold knows that can stop a spoken number at a token.
class NumberBarriers {
 public:
  virtual ~NumberBarriers() = default;
  // The token cannot be part of a number: it is hidden or replaced, its utterance is scratched, or a
  // span replacement starts at it.
  virtual bool excluded(const Token& token) const = 0;
  // A break or divider stands between two consecutive tokens: after_tok in [previous_seq, seq).
  virtual bool break_between(std::uint64_t previous_seq, std::uint64_t seq) const = 0;
};

struct SpokenNumber {
  std::string text;           // prefix + digits + suffix, e.g. "(25),"
  std::size_t consumed = 0;   // tokens taken, at least 1; the last is tokens[start + consumed - 1]
};

// A number word: a units or tens word, "and", "point", "hundred", "thousand", or ASCII digits.
// `word` is already normalised.
bool is_number_word(std::string_view word);

// Whether a spoken number starts at tokens[start], and what it folds into.
std::optional<SpokenNumber> parse_spoken_number(std::span<const Token> tokens, std::size_t start,
                                                const NumberBarriers& barriers);

}  // namespace quillon
