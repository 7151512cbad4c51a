// Undo and redo act on groups of events: all op events of one spoken chain, or of one applied plan,
// undo together. The groups are derived afresh from the log, so a restored session undoes and redoes
// exactly as before.
#pragma once

#include <cstdint>
#include <vector>

#include "events/event_log.h"

namespace quillon {

struct UndoStacks {
  std::vector<std::vector<std::uint64_t>> undo;  // groups, oldest first
  std::vector<std::vector<std::uint64_t>> redo;  // groups, oldest first
};

// The op event's group key: its plan id, else its chain id; nothing for other events.
const std::string* group_key(const Event& event);

// Replays the whole log (all statuses, in seq order) into the two stacks.
UndoStacks fold_index_events(const std::vector<Event>& events);

}  // namespace quillon
