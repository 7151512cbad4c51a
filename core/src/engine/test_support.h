// Helpers for engine tests: outcomes as compact text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/outcome.h"

namespace quillon::testing_support {

// "applied undone" — the kinds of the outcomes, joined by spaces.
inline std::string kinds(const std::vector<Outcome>& outcomes) {
  std::string out;
  for (const Outcome& o : outcomes) out += (out.empty() ? "" : " ") + std::string(outcome_kind_name(o));
  return out;
}

}  // namespace quillon::testing_support

namespace quillon {
// Test failures print the outcome's kind.
inline void PrintTo(const Outcome& outcome, std::ostream* os) { *os << outcome_kind_name(outcome); }
}  // namespace quillon
