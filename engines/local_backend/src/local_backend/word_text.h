// Text helpers around recognised words: comparing live partial texts, and handing words to the
// command parser with the pause before each. (The comparison key of one word and the repetition-loop
// guard are model/repetition.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/parser_context.h"
#include "stt/speech_engine.h"

namespace quillon {

// Letters and digits (Unicode Alphabetic or Numeric) lower-cased one character at a time; every run
// of anything else becomes one blank, with none at either end: "Hello, World!" is "hello world".
std::string normalize_for_compare(std::string_view text);

// The pause a word starts with when nothing came before it in the take.
inline constexpr std::uint64_t kFirstWordPauseMs = 800;
// Pauses between words are capped here.
inline constexpr std::uint64_t kLongestInnerPauseMs = 400;

// One ParseWord per word. The first word's pause is 800 ms, or with `use_base` the time since
// `base_ms` when that is longer; each later word's is the gap since the previous word ended, at most
// 400 ms.
std::vector<ParseWord> words_to_parse_words(const std::vector<SttWord>& words, bool use_base, std::uint64_t base_ms);

}  // namespace quillon
