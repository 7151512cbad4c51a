// Helpers for engine tests: outcomes as compact text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/outcome.h"
#include "events/session_records.h"

namespace quillon::testing_support {

// "applied undone" — the kinds of the outcomes, joined by spaces.
inline std::string kinds(const std::vector<Outcome>& outcomes) {
  std::string out;
  for (const Outcome& o : outcomes) out += (out.empty() ? "" : " ") + std::string(outcome_kind_name(o));
  return out;
}

// The operation the event at `seq` carries.
inline const OpPayload& op_at(const Engine& engine, std::uint64_t seq) {
  return std::get<OpPayload>(engine.events.at(seq).payload.value);
}

// A template slot with the given name, heading and level and nothing else.
inline TemplateSlot template_slot(std::string name, std::string heading = "none", std::uint8_t level = 2) {
  TemplateSlot slot;
  slot.name = std::move(name);
  slot.heading = std::move(heading);
  slot.level = level;
  return slot;
}

}  // namespace quillon::testing_support

namespace quillon {
// Test failures print the outcome's kind.
inline void PrintTo(const Outcome& outcome, std::ostream* os) { *os << outcome_kind_name(outcome); }
}  // namespace quillon
