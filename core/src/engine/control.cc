// Control statements: cancel, undo, redo, scratch and confirm act on the event log, not on text.
#include <algorithm>
#include <map>

#include "engine/engine.h"
#include "engine/statements.h"
#include "fold/undo_groups.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using Outcomes = std::vector<Outcome>;

// A seq beyond the end of the log gives false instead of a bad read. Seqs index the log directly,
// because append_event numbers events by their position.
bool is_language_model_op(const Engine& engine, std::uint64_t seq) {
  const auto* op = seq < engine.events.size() ? std::get_if<OpPayload>(&engine.events[seq].payload.value) : nullptr;
  return op != nullptr && op->tier == 3;
}

// Steps awaiting confirmation go first and all at once, else only the newest pending
// language-model step, else nothing changes. With 9 awaiting confirmation and 7 pending, three
// calls cancel 9, then 7, then leave the log alone.
Outcomes cancel(Engine& engine) {
  if (!engine.pending_confirm.empty()) {
    std::vector<std::uint64_t> seqs = std::exchange(engine.pending_confirm, {});
    engine.cancel_pending(seqs, EventStatus::Cancelled);
    return {Outcome{Outcome::PendingCancelled{std::move(seqs)}}};
  }
  const auto pending = engine.pending_t3_seqs();
  if (pending.empty()) return {Outcome{Outcome::CommandCancelled{}}};
  const std::uint64_t newest = pending.back();
  if (engine.events[newest].status == EventStatus::Pending && is_language_model_op(engine, newest)) {
    engine.cancel_pending({newest}, EventStatus::Cancelled);
  }
  return {Outcome{Outcome::PendingCancelled{{newest}}}};
}

// An undo unit: the applied events of one group and the pending language-model steps that belong to
// it (same chain or plan), which are cancelled rather than undone.
struct UndoUnit {
  std::vector<std::uint64_t> applied;
  std::vector<std::uint64_t> pending;

  // Places the unit in time by its latest member: applied {0} with pending {1} counts as 1.
  std::uint64_t newest() const {
    std::uint64_t top = 0;
    for (std::uint64_t s : applied) top = std::max(top, s);
    for (std::uint64_t s : pending) top = std::max(top, s);
    return top;
  }
};

// Builds units from the undo groups of the log and the pending steps, orders them by age and takes
// the newest. After "trim fillers then polish", event 0 is applied and 1 pending under one key, so
// a single undo reverts 0 and cancels 1.
Outcomes undo(Engine& engine, std::uint32_t count) {
  const UndoStacks stacks = fold_index_events(engine.events);
  std::vector<std::uint64_t> pending = engine.pending_t3_seqs();
  std::vector<bool> placed(pending.size(), false);

  std::vector<UndoUnit> units;
  for (const auto& group : stacks.undo) {
    UndoUnit unit{group, {}};
    for (std::size_t p = 0; p < pending.size(); ++p) {
      if (placed[p]) continue;
      const std::string* key = group_key(engine.events[pending[p]]);
      if (key == nullptr) continue;
      const bool shares_key = std::any_of(group.begin(), group.end(), [&](std::uint64_t seq) {
        const std::string* k = group_key(engine.events[seq]);
        return k != nullptr && *k == *key;
      });
      if (shares_key) {
        unit.pending.push_back(pending[p]);
        placed[p] = true;
      }
    }
    units.push_back(std::move(unit));
  }
  // Pending steps of no undoable group: one unit per key, or per step without a key.
  std::map<std::string, std::size_t> unit_of_key;
  for (std::size_t p = 0; p < pending.size(); ++p) {
    if (placed[p]) continue;
    const std::string* key = group_key(engine.events[pending[p]]);
    if (key != nullptr) {
      if (const auto it = unit_of_key.find(*key); it != unit_of_key.end()) {
        units[it->second].pending.push_back(pending[p]);
        continue;
      }
      // Keeps an index, as units may reallocate while it grows; size() is the place the push_back
      // below fills. The index holds only until the sort.
      unit_of_key.emplace(*key, units.size());
    }
    units.push_back(UndoUnit{{}, {pending[p]}});
  }
  // Pending units were added after all groups whatever their age. Without the sort, a pending step
  // 3 would be taken before an applied group {5}.
  std::stable_sort(units.begin(), units.end(), [](const UndoUnit& a, const UndoUnit& b) { return a.newest() < b.newest(); });

  const std::size_t take = std::min<std::size_t>(count, units.size());
  if (take == 0) return {Outcome{Outcome::NothingToUndo{}}};
  std::vector<std::uint64_t> targets, cancelled;
  for (std::size_t i = units.size() - take; i < units.size(); ++i) {
    targets.insert(targets.end(), units[i].applied.begin(), units[i].applied.end());
    cancelled.insert(cancelled.end(), units[i].pending.begin(), units[i].pending.end());
  }
  // Done before the append, which may take a checkpoint: that one then already holds the new
  // statuses. In the other order cancel_pending would have to drop it again.
  engine.cancel_pending(cancelled, EventStatus::Cancelled);
  Outcomes outcomes;
  if (!targets.empty()) {
    engine.append_event(EventKind::Undo, EventPayload{EventPayload::Undo{targets}}, std::nullopt, EventStatus::Applied);
    outcomes.push_back(Outcome{Outcome::Undone{std::move(targets)}});
  }
  if (!cancelled.empty()) outcomes.push_back(Outcome{Outcome::PendingCancelled{std::move(cancelled)}});
  return outcomes;
}

// The top of the redo stack is the group undone last: after undoing 2, 1 and 0 in turn, the first
// redo brings back 0.
Outcomes redo(Engine& engine) {
  UndoStacks stacks = fold_index_events(engine.events);
  if (stacks.redo.empty()) return {Outcome{Outcome::NothingToRedo{}}};
  std::vector<std::uint64_t> group = std::move(stacks.redo.back());
  engine.append_event(EventKind::Redo, EventPayload{EventPayload::Redo{group}}, std::nullopt, EventStatus::Applied);
  return {Outcome{Outcome::Redone{std::move(group)}}};
}

Outcomes scratch(Engine& engine, std::uint32_t count) {
  const auto doc = engine.folded();
  std::vector<std::uint64_t> utterances;
  for (const DocToken& token : doc->tokens) {
    // Comparing with the last entry is enough while the words of an utterance stand together: ids
    // 6, 7, 7, 8 become 6, 7, 8, and a count of 2 takes 7 and 8.
    if (utterances.empty() || utterances.back() != token.utterance_id) utterances.push_back(token.utterance_id);
  }
  const std::size_t take = std::min<std::size_t>(count, utterances.size());
  if (take == 0) return {Outcome{Outcome::NothingToScratch{}}};
  std::vector<std::uint64_t> taken(utterances.end() - static_cast<std::ptrdiff_t>(take), utterances.end());
  engine.append_event(EventKind::Scratch, EventPayload{EventPayload::Scratch{taken}}, std::nullopt, EventStatus::Applied);
  return {Outcome{Outcome::Scratched{std::move(taken)}}};
}

Outcomes confirm(Engine& engine) {
  if (engine.pending_confirm.empty()) return {Outcome{Outcome::NoPendingConfirm{}}};
  std::vector<std::uint64_t> taken = std::exchange(engine.pending_confirm, {});
  // Language-model steps stay pending: no longer awaiting confirmation, the application runs them.
  std::vector<std::uint64_t> rest;
  for (std::uint64_t seq : taken) {
    if (!is_language_model_op(engine, seq)) rest.push_back(seq);
  }
  // Writes Applied here, despite the function's name. With 6 an ordinary step and 7 a
  // language-model one, 6 becomes Applied and 7 stays Pending, listed by pending_t3_seqs again now
  // that pending_confirm is empty.
  engine.cancel_pending(rest, EventStatus::Applied);
  // Names only the first seq, while the outcome lists them all; front() is valid because an empty
  // list returned above.
  engine.append_event(EventKind::Confirm, EventPayload{EventPayload::Confirm{taken.front()}}, std::nullopt,
                      EventStatus::Applied);
  return {Outcome{Outcome::Confirmed{std::move(taken)}}};
}

}  // namespace

// Cancel and Confirm read pending_confirm, so the caller must not clear it before running them.
std::vector<Outcome> run_control(Engine& engine, const ControlKind& control) {
  return std::visit(Overloaded{
                        [&](const ControlKind::Cancel&) { return cancel(engine); },
                        [&](const ControlKind::Undo& u) { return undo(engine, u.count); },
                        [&](const ControlKind::Redo&) { return redo(engine); },
                        [&](const ControlKind::Scratch& s) { return scratch(engine, s.count); },
                        [&](const ControlKind::Confirm&) { return confirm(engine); },
                    },
                    control.value);
}

}  // namespace quillon
