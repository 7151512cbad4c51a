// Guards against a speech engine's repetition loops: a decoder that falls into "a b a b a b" is
// answered with one copy of the cycle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "stt/speech_engine.h"

namespace quillon {

// The comparison key of a recognised word: surrounding white space trimmed, then leading and then
// trailing commas, full stops, exclamation and question marks stripped, then full Unicode
// lower-casing. A word made only of those marks has the empty key.
std::string word_key(std::string_view text);

// One collapsed loop: `repeats` consecutive copies of a `cycle`-word block became one.
struct CollapsedLoop {
  std::size_t repeats = 0;
  std::size_t cycle = 0;

  friend bool operator==(const CollapsedLoop&, const CollapsedLoop&) = default;
};

// Collapses every run of three or more consecutive copies (compared by word_key) of a block of one
// to eight words to its first copy, which keeps its timing and confidence; two copies stay. Shorter
// cycles are collapsed first. Returns the loops collapsed, in the order they were found, for the
// caller to log.
std::vector<CollapsedLoop> collapse_repetition_loops(std::vector<SttWord>& words);

// The log line of a collapsed loop, without its line break.
std::string collapsed_loop_line(const CollapsedLoop& loop);

}  // namespace quillon
