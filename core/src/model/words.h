// Words as the command language sees them: splitting text into words, normalising a word before any
// comparison, the reserved grammar words, and full Unicode lower-casing.
//
// All functions are pure and thread-safe. Texts are UTF-8; an invalid byte is treated as one
// character that is neither alphabetic, numeric nor white space.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Splits at runs of Unicode White_Space; empty pieces are dropped. The slices point into `text`
// and keep their case and punctuation.
std::vector<std::string_view> split_words(std::string_view text);

// Trims every character that is neither Alphabetic nor Numeric from both ends, then lower-cases the
// rest with full Unicode case mapping (a capital sigma ending the word becomes final sigma).
// Characters inside the word survive ("don't", "mm-hmm"); a word of punctuation becomes "".
std::string normalize_token(std::string_view word);

// The slice from the first to the last Alphabetic or Numeric character; empty when there is none.
std::string_view word_core(std::string_view word);

// split_words as owned strings.
std::vector<std::string> split_words_owned(std::string_view text);

// Words joined with single spaces.
std::string join_words(const std::vector<std::string>& words);

// The text without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing of a whole text (one character may become several).
std::string to_lower_full(std::string_view text);

// Full Unicode upper-casing of a whole text.
std::string to_upper_full(std::string_view text);

// The grammar words no name may take and at which names and phrase arguments stop.
inline constexpr std::array<std::string_view, 37> RESERVED_WORDS = {
    "then",     "where", "with",   "as",     "to",       "last",        "since",   "between",
    "and",      "here",  "everything", "entire", "session", "sentence", "paragraph", "marker",
    "command",  "open",  "close",  "all",    "cancel",   "undo",        "redo",    "scratch",
    "confirm",  "times", "word",   "starts", "ends",     "contains",    "is",      "in",
    "a",        "number", "capitalized", "each", "into"};

// Exact, byte-for-byte membership in RESERVED_WORDS; callers pass normalised words.
bool is_reserved_word(std::string_view word);

// Number of Unicode scalar values in a UTF-8 text.
std::size_t char_count(std::string_view text);

// The byte length of the first `count` characters of a UTF-8 text (all of it when it has fewer).
std::size_t byte_length_of_chars(std::string_view text, std::size_t count);

// The Unicode scalar values of a UTF-8 text (an invalid byte becomes U+FFFD).
std::u32string to_code_points(std::string_view text);

// The text as valid UTF-8: each invalid sequence becomes U+FFFD, read as to_code_points reads it.
// Valid text is returned as it is.
std::string to_valid_utf8(std::string text);

}  // namespace quillon
