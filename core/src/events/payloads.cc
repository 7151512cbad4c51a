/*
 * Turns a payload into its stored kind code and a kind into its stored name through two tables,
 * the first indexed by variant position and the second by code.
 */
#include "events/payloads.h"

#include <iterator>
#include <variant>

namespace quillon {

EventKind kind_of(const EventPayload& payload) {
  // Alternatives are declared in an order of their own; map each to its stored code.
  static constexpr EventKind kByIndex[] = {EventKind::Op,       EventKind::Marker, EventKind::BlockOpen,
                                           EventKind::BlockClose, EventKind::Scratch, EventKind::Variable,
                                           EventKind::Flow,     EventKind::Undo,   EventKind::Redo,
                                           EventKind::Confirm};
  static_assert(std::size(kByIndex) == std::variant_size_v<decltype(EventPayload::value)>);
  // A VarAction is alternative 5, giving Variable, code 8, whose name stands at index 8 below.
  return kByIndex[payload.value.index()];
}

std::string_view event_kind_name(EventKind kind) {
  static constexpr std::string_view kNames[] = {"op",   "marker", "block_open", "block_close", "scratch",
                                                "undo", "redo",   "confirm",    "variable",    "flow"};
  // Checks the count only; the names must follow the codes.
  static_assert(std::size(kNames) == static_cast<std::size_t>(EventKind::Flow) + 1);
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace quillon
