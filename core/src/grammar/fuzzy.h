// Fuzzy keyword matching and the command-word test. Recognisers mishear and attach punctuation, so
// the grammar never compares raw words: it normalises them (normalize_token) and matches keywords
// with a small spelling distance that must also sound the same (Double Metaphone primary codes).
//
// Pure functions, thread-safe. Words are UTF-8; lengths count Unicode scalar values.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillon {

// The command word that introduces spoken commands.
inline constexpr std::string_view COMMAND_WORD = "quill";

// Length of the Double Metaphone codes compared by fuzzy_match; every caller passes this.
inline constexpr std::size_t PHONETIC_LENGTH = 4;

// Optimal-string-alignment distance (restricted Damerau-Levenshtein): insertion, deletion,
// substitution and a swap of two adjacent characters cost 1 each; no substring is edited twice.
std::size_t osa_distance(std::u32string_view a, std::u32string_view b);

// True when the normalised spoken `word` counts as the keyword `target`: equal bytes, or at most
// 1 edit (2 when the target has 8 or more characters) and equal primary phonetic codes of at most
// `phonetic_length` characters. Not symmetric: the allowed distance depends on the target.
bool fuzzy_match(std::size_t phonetic_length, std::string_view word, std::string_view target);

// True when the normalised `word` counts as the command word.
bool is_wake_word(std::size_t phonetic_length, std::string_view word);

}  // namespace quillon
