/*
 * Replays the event log into stacks of seq groups, the back of each vector being the top. An
 * ordinary applied event joins the top undo group or starts its own, while undo and redo events
 * move whole groups between the stacks by the seqs they target. Groups start with one seq and
 * never shrink, so none is empty. A seq doubles as an index into the log, so the two must agree.
 */
#include "fold/undo_groups.h"

#include <algorithm>

namespace quillon {
namespace {

bool shares_seq(const std::vector<std::uint64_t>& group, const std::vector<std::uint64_t>& targets) {
  return std::any_of(group.begin(), group.end(), [&](std::uint64_t seq) {
    return std::find(targets.begin(), targets.end(), seq) != targets.end();
  });
}

// The index of the last group holding any of the targets, searching from the top.
std::optional<std::size_t> last_matching(const std::vector<std::vector<std::uint64_t>>& groups,
                                         const std::vector<std::uint64_t>& targets) {
  for (std::size_t i = groups.size(); i > 0; --i) {
    if (shares_seq(groups[i - 1], targets)) return i - 1;
  }
  return std::nullopt;
}

}  // namespace

const std::string* group_key(const Event& event) {
  const auto* op = std::get_if<OpPayload>(&event.payload.value);
  if (op == nullptr) return nullptr;
  if (op->plan_id) return &*op->plan_id;
  if (op->chain_id) return &*op->chain_id;
  return nullptr;
}

UndoStacks fold_index_events(const std::vector<Event>& events) {
  UndoStacks stacks;
  for (const Event& event : events) {
    // Skipped events, like confirmations below, neither form a group nor clear the redo stack.
    if (event.status != EventStatus::Applied) continue;
    const auto& payload = event.payload.value;
    if (std::holds_alternative<EventPayload::Confirm>(payload)) continue;
    if (const auto* redo = std::get_if<EventPayload::Redo>(&payload)) {
      // At most one group comes back per redo event; without a match both stacks stay as they are.
      if (const auto i = last_matching(stacks.redo, redo->target_event_seqs)) {
        stacks.undo.push_back(std::move(stacks.redo[*i]));
        stacks.redo.erase(stacks.redo.begin() + static_cast<std::ptrdiff_t>(*i));
      }
      continue;
    }
    if (const auto* undo = std::get_if<EventPayload::Undo>(&payload)) {
      // Every matching group moves, the latest first, so the earliest ends on top of the redo stack.
      while (const auto i = last_matching(stacks.undo, undo->target_event_seqs)) {
        // With undo groups {3}, {4, 5}, {6} and targets 4 and 6, redo becomes {6}, {4, 5}.
        stacks.redo.push_back(std::move(stacks.undo[*i]));
        stacks.undo.erase(stacks.undo.begin() + static_cast<std::ptrdiff_t>(*i));
      }
      continue;
    }
    const std::string* key = group_key(event);
    bool joined = false;
    if (key != nullptr && !stacks.undo.empty()) {
      // Only the top group can be joined, so an event with another key in between splits a chain
      // in two.
      const std::uint64_t last = stacks.undo.back().back();
      const std::string* last_key = last < events.size() ? group_key(events[last]) : nullptr;
      if (last_key != nullptr && *last_key == *key) {
        stacks.undo.back().push_back(event.seq);
        joined = true;
      }
    }
    if (!joined) stacks.undo.push_back({event.seq});
    stacks.redo.clear();  // new content makes earlier undone groups unrecoverable
  }
  return stacks;
}

}  // namespace quillon
