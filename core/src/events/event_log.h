// Events and the log's folded state. Commands never change text: every effect is an appended event,
// and the formed document is the fold of the tokens and the applied events. The only changes to an
// event already in the log are status changes and payload edits, and each drops the fold
// checkpoints from the changed seq on.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "events/payloads.h"

namespace quillon {

enum class EventStatus : std::uint8_t { Applied = 0, Pending = 1, Failed = 2, Cancelled = 3 };

std::string_view event_status_name(EventStatus status);  // "applied", "pending", ...

// The token range an event acts on, both ends included.
struct TokenRange {
  std::uint64_t start_tok = 0;
  std::uint64_t end_tok = 0;
  bool operator==(const TokenRange&) const = default;
};

struct Event {
  std::uint64_t seq = 0;  // index in the engine's event list
  EventKind kind = EventKind::Op;
  EventPayload payload;
  std::optional<TokenRange> span;
  EventStatus status = EventStatus::Applied;
  std::int64_t created_at = 0;  // 0 for every event the engine appends
  std::uint64_t watermark = 0;  // the token count when the event was appended

  bool operator==(const Event&) const = default;
};

// The folded state of a prefix of the log: the fold's input and a checkpoint's content.
struct EventLogState {
  std::optional<std::uint64_t> last_seq;  // the last event applied, whatever its status
  std::vector<Event> live;                // applied events other than undo, redo and confirm
  std::set<std::uint64_t> undone;         // taken out by applied undos, not put back by a later redo

  bool operator==(const EventLogState&) const = default;
};

// The state after events 0 to `seq`.
struct FoldCheckpoint {
  std::uint64_t seq = 0;
  EventLogState state;
};

// Applies one event to a state; only applied events change more than `last_seq`.
void event_log_apply(EventLogState& state, const Event& event);

}  // namespace quillon
