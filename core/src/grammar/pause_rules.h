// The pause thresholds that steer the parser and the fold, and the strict command-word rule. An
// engine holds one set and the application replaces it whole from its settings; each parse reads
// its own copy, in which the strict rule is on only for recognised speech.
#pragma once

#include <cstdint>

namespace quillon {

struct PauseRules {
  std::uint64_t wake_pause_ms = 250;       // strict rule: least pause before a mid-chunk command word
  std::uint64_t close_pause_ms = 600;      // the word after the command word must come sooner
  std::uint64_t phrase_pause_ms = 600;     // a pause this long ends an unquoted phrase argument
  std::uint64_t utterance_gap_ms = 700;    // a pause this long starts a new utterance and parser chunk
  std::uint64_t command_budget_ms = 8000;  // pauses plus 300 ms a word must stay within this
  std::uint64_t split_join_ms = 200;       // a command word heard as two words joins below this pause
  std::uint64_t paragraph_gap_ms = 2000;   // a silence this long starts a paragraph; not read by the parser
  bool strict_wake = true;                 // the strict command-word rule for recognised speech

  bool operator==(const PauseRules&) const = default;
};

}  // namespace quillon
