/*
 * Folds the log one event at a time, keeping applied events in one list and undone seqs in a
 * separate set, so an undo leaves the list intact and a redo merely erases the seq.
 */
#include "events/event_log.h"

#include <cassert>

namespace quillon {

std::string_view event_status_name(EventStatus status) {
  switch (status) {
    case EventStatus::Applied: return "applied";
    case EventStatus::Pending: return "pending";
    case EventStatus::Failed: return "failed";
    case EventStatus::Cancelled: return "cancelled";
  }
  // Reached only by a value outside the enum.
  return "applied";
}

void event_log_apply(EventLogState& state, const Event& event) {
  // Gaps in seq pass; a repeat or step back doesn't.
  assert((!state.last_seq || *state.last_seq < event.seq) && "events are applied in seq order");
  state.last_seq = event.seq;
  if (event.status != EventStatus::Applied) return;
  if (const auto* undo = std::get_if<EventPayload::Undo>(&event.payload.value)) {
    state.undone.insert(undo->target_event_seqs.begin(), undo->target_event_seqs.end());
  } else if (const auto* redo = std::get_if<EventPayload::Redo>(&event.payload.value)) {
    for (std::uint64_t seq : redo->target_event_seqs) state.undone.erase(seq);
  } else if (!std::holds_alternative<EventPayload::Confirm>(event.payload.value)) {
    state.live.push_back(event);
  }
}

}  // namespace quillon
