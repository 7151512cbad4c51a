/*
 * Forms a document in one of two ways, from scratch or by carrying an earlier fold on. Both
 * collect the live events into tables, derive the edit orders from them and walk the tokens into
 * runs; moves and inserts are applied only when folding from scratch. The overload that takes a
 * FoldContinuation fills it for later, can_extend_fold then judges the new input, and extend_fold
 * cuts document and trail back to a snapshot and walks on from there. Document and continuation
 * must stay a pair, because a snapshot's run and token counts refer to that document's own
 * vectors.
 */
#include "fold/fold.h"

#include <algorithm>
#include <limits>

#include "fold/edit_tables.h"
#include "fold/moves.h"
#include "fold/token_walk.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

// Larger than a real token index, so taking the minimum over several events lets those that change
// no visit drop out.
constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

// Copies instead of moving, because `keep` needs its tables and orders again for the next
// extension.
void set_document_facts(DocView& doc, const FoldContinuation& keep) {
  doc.last_watermark = keep.tables.last_watermark;
  doc.open_blocks = keep.edits.open_blocks;
  doc.markers = keep.edits.markers;
  doc.variables = keep.tables.variables;
  doc.flow = keep.edits.final_flow;
  doc.in_seq_order = keep.extendable;
}

// An extension does not run apply_moves_and_inserts, so a patch of either kind has to force a
// fresh fold.
bool rearranges(const PatchAction& patch) {
  return std::holds_alternative<PatchAction::MoveSpan>(patch.value) ||
         std::holds_alternative<PatchAction::InsertText>(patch.value);
}

// A break after token 4 first shows at token 5, so after(4) is 5; kOpenEnded is kept as it is
// instead of being stepped past.
std::uint64_t after(std::uint64_t seq) { return seq == kOpenEnded ? seq : seq + 1; }

// The first token seq whose visit a patch can change.
std::uint64_t first_seq_touched(const PatchAction& patch) {
  using P = PatchAction;
  // The two ends of a range count in either order: from 7 to 3 gives 3, the same as from 3 to 7. A
  // move or insert answers 0, the whole document.
  return std::visit(Overloaded{
                        [](const P::Hide& p) { return p.tok_seq; },
                        [](const P::Replace& p) { return p.tok_seq; },
                        [](const P::InsertBreak& p) { return after(p.after_tok); },
                        [](const P::Divider& p) { return after(p.after_tok); },
                        [](const P::Wrap& p) { return std::min(p.from_tok, p.to_tok); },
                        [](const P::Unwrap& p) { return std::min(p.from_tok, p.to_tok); },
                        [](const P::ReplaceSpan& p) { return std::min(p.from_tok, p.to_tok); },
                        [](const P::ReplaceSpanRich& p) { return std::min(p.from_tok, p.to_tok); },
                        [](const P::SetLink& p) { return std::min(p.from_tok, p.to_tok); },
                        [](const P::ClearFormat& p) { return std::min(p.from_tok, p.to_tok); },
                        [](const P::MoveSpan&) { return std::uint64_t{0}; },
                        [](const P::InsertText&) { return std::uint64_t{0}; },
                    },
                    patch.value);
}

// The first token (an index into `tokens`) whose visit a live event, not yet in `tables`, can
// change; kNowhere when it changes no visit.
std::size_t first_index_touched(const EditTables& tables, const Event& event, const std::vector<Token>& tokens) {
  // Binary search, so `tokens` must be sorted by seq. A seq without a token gives the next later
  // one: with seqs 0, 1 and 4, seq 2 gives index 2. A seq past the last gives tokens.size().
  const auto index_of = [&](std::uint64_t seq) {
    return static_cast<std::size_t>(
        std::lower_bound(tokens.begin(), tokens.end(), seq, [](const Token& t, std::uint64_t s) { return t.seq < s; }) -
        tokens.begin());
  };
  return std::visit(
      Overloaded{
          [&](const OpPayload& op) {
            // The smallest seq among the patches decides, so patches at 9 and 4 give 4. An op
            // without patches leaves this at kOpenEnded and reports no change.
            std::uint64_t first = kOpenEnded;
            for (const PatchAction& patch : op.result_patch) first = std::min(first, first_seq_touched(patch));
            return first == kOpenEnded ? kNowhere : index_of(first);
          },
          [&](const EventPayload::BlockOpen&) { return index_of(event.watermark); },
          [&](const EventPayload::BlockClose& b) {
            // Moving a close from 25 to 40, or from 40 to 25, changes the tokens between the two,
            // so the smaller one counts both times. The table must still hold the former close
            // here.
            const auto former = tables.block_closes.find(b.block_id);
            return index_of(former == tables.block_closes.end() ? event.watermark
                                                                : std::min(former->second, event.watermark));
          },
          [&](const FlowUpdate&) { return index_of(event.watermark); },
          [&](const EventPayload::Scratch& s) {
            // Scans in token order, so the first hit is the earliest token. Ids that match no
            // token leave the walk as it is.
            for (std::size_t i = 0; i < tokens.size(); ++i) {
              if (std::find(s.utterances.begin(), s.utterances.end(), tokens[i].utterance_id) != s.utterances.end()) {
                return i;
              }
            }
            return kNowhere;
          },
          [](const auto&) { return kNowhere; },
      },
      event.payload.value);
}

// The latest snapshot a walk can start again from: every visit before it formed what the new
// tokens and tables form too. `changed` is the first token a new event can change.
WalkSnapshot resume_point(const WalkTrail& trail, std::size_t changed, bool more_tokens) {
  const std::size_t old_end = trail.end.index;
  const auto usable = [&](const WalkSnapshot& s) {
    // A change at or past the old end touches nothing already walked. Otherwise the snapshot must
    // lie a full lookahead before it, since earlier visits may have read that far: if the
    // lookahead were 4, a change at 10 would allow snapshots up to index 6.
    const bool events_allow = changed == kNowhere || changed >= old_end || s.index + kWalkLookahead <= changed;
    // Only an open tail makes new tokens matter to old visits; without one they rule out no
    // snapshot.
    const bool tokens_allow = !more_tokens || !trail.open_tail || s.index <= trail.open_tail->index;
    return events_allow && tokens_allow;
  };
  // Usable depends on the index alone and only falls as it grows: the latest usable snapshot is found
  // from the end, reading only the snapshots after the change.
  if (usable(trail.end)) return trail.end;
  WalkSnapshot best;  // the walk's start
  const auto latest = std::find_if(trail.snapshots.rbegin(), trail.snapshots.rend(), usable);
  if (latest != trail.snapshots.rend()) best = *latest;
  // The open tail can lie further on than the last usable snapshot, and starting there saves
  // walking the tokens between them again.
  if (trail.open_tail && trail.open_tail->index >= best.index && usable(*trail.open_tail)) best = *trail.open_tail;
  return best;
}

}  // namespace

DocView fold_document(const std::vector<Token>& tokens, const EventLogState& state, std::uint64_t paragraph_gap_ms) {
  EditTables tables = collect_edit_tables(state);
  OrderedEdits edits = order_edits(tables);
  const bool rearranged = !tables.moves.empty() || !tables.inserts.empty();
  WalkOutput walk = walk_tokens(tokens, tables, edits, paragraph_gap_ms, rearranged);
  // Rewrites runs and tokens when there is a move or insert, so it has to come before they are
  // taken into the document.
  apply_moves_and_inserts(walk, tables);

  DocView doc;
  doc.last_watermark = tables.last_watermark;
  doc.runs = std::move(walk.runs);
  doc.tokens = std::move(walk.tokens);
  doc.open_blocks = std::move(edits.open_blocks);
  doc.markers = std::move(edits.markers);
  doc.variables = std::move(tables.variables);
  doc.flow = edits.final_flow;
  doc.in_seq_order = !rearranged;
  return doc;
}

DocView fold_document(const std::vector<Token>& tokens, const EventLogState& state, std::size_t event_count,
                      std::uint64_t paragraph_gap_ms, FoldContinuation& keep) {
  // Clears what an earlier fold left, so that an old trail or count cannot mix with the new ones.
  keep = FoldContinuation{};
  keep.tables = collect_edit_tables(state);
  keep.edits = order_edits(keep.tables);
  keep.extendable = keep.tables.moves.empty() && keep.tables.inserts.empty();
  keep.token_count = tokens.size();
  keep.event_count = event_count;
  keep.paragraph_gap_ms = paragraph_gap_ms;
  keep.undone = state.undone;

  WalkOutput walk;
  // A default snapshot is the start of the walk, so this visits all the tokens and records the
  // trail on the way.
  walk_tokens_from(WalkSnapshot{}, tokens, keep.tables, keep.edits, paragraph_gap_ms, !keep.extendable, walk,
                   keep.trail);
  apply_moves_and_inserts(walk, keep.tables);
  DocView doc;
  doc.runs = std::move(walk.runs);
  doc.tokens = std::move(walk.tokens);
  set_document_facts(doc, keep);
  return doc;
}

bool can_extend_fold(const FoldContinuation& keep, const std::vector<Token>& tokens, const std::vector<Event>& events,
                     std::uint64_t paragraph_gap_ms) {
  // The stored tables can take in events but not give them up, so a count that shrank needs a
  // fresh fold. A different gap could move paragraph starts among tokens already walked.
  if (!keep.extendable || keep.paragraph_gap_ms != paragraph_gap_ms || tokens.size() < keep.token_count ||
      events.size() < keep.event_count) {
    return false;
  }
  for (std::size_t i = keep.event_count; i < events.size(); ++i) {
    const Event& event = events[i];
    // Comes before the other checks, so an undo or move that was not applied does not stop an
    // extension.
    if (event.status != EventStatus::Applied) continue;
    if (std::holds_alternative<EventPayload::Undo>(event.payload.value) ||
        std::holds_alternative<EventPayload::Redo>(event.payload.value)) {
      return false;
    }
    if (const auto* op = std::get_if<OpPayload>(&event.payload.value)) {
      if (std::any_of(op->result_patch.begin(), op->result_patch.end(), rearranges)) return false;
    }
  }
  return true;
}

void extend_fold(DocView& doc, FoldContinuation& keep, const std::vector<Token>& tokens,
                 const std::vector<Event>& events) {
  std::size_t changed = kNowhere;
  bool tables_changed = false;
  for (std::size_t i = keep.event_count; i < events.size(); ++i) {
    const Event& event = events[i];
    if (event.status != EventStatus::Applied || std::holds_alternative<EventPayload::Confirm>(event.payload.value) ||
        keep.undone.contains(event.seq)) {
      continue;
    }
    // Has to run before collect_event, because a block close is compared with the former close in
    // the tables. The index counts in the full new token list, which makes it comparable with
    // snapshot indexes.
    changed = std::min(changed, first_index_touched(keep.tables, event, tokens));
    collect_event(keep.tables, event);
    tables_changed = true;
  }
  // Ordered once, after all new events are in. Events that leave `changed` at kNowhere need this
  // too, as markers and variables are handed on from here and the tables.
  if (tables_changed) keep.edits = order_edits(keep.tables);

  const bool more_tokens = tokens.size() > keep.token_count;
  // With neither new tokens nor a changed visit the runs stand, and only the facts further down
  // are renewed.
  if (more_tokens || changed != kNowhere) {
    const WalkSnapshot from = resume_point(keep.trail, changed, more_tokens);
    auto& snapshots = keep.trail.snapshots;
    // Snapshots at or after the restart go, since the walk passes those places again: with
    // snapshots at 0, 64 and 128 and a restart at 64, only 0 stays. This relies on their rising
    // index order, and on `from` being a copy that outlives the erase.
    snapshots.erase(std::lower_bound(snapshots.begin(), snapshots.end(), from.index,
                                     [](const WalkSnapshot& s, std::size_t index) { return s.index < index; }),
                    snapshots.end());
    if (keep.trail.open_tail && keep.trail.open_tail->index >= from.index) keep.trail.open_tail.reset();
    // Runs and tokens are carried over, but not anchors and token indexes: apply_moves_and_inserts
    // reads those, and it does not run here.
    WalkOutput out;
    out.runs = std::move(doc.runs);
    out.tokens = std::move(doc.tokens);
    // The snapshot's counts say how much of the document existed at the restart; what follows is
    // formed again, and leaving it in place would double it.
    out.runs.erase(out.runs.begin() + static_cast<std::ptrdiff_t>(from.runs), out.runs.end());
    out.tokens.erase(out.tokens.begin() + static_cast<std::ptrdiff_t>(from.tokens), out.tokens.end());
    walk_tokens_from(from, tokens, keep.tables, keep.edits, keep.paragraph_gap_ms, false, out, keep.trail);
    doc.runs = std::move(out.runs);
    doc.tokens = std::move(out.tokens);
  }
  // New tokens alone cannot alter these facts, which come from the events.
  if (tables_changed) set_document_facts(doc, keep);
  keep.token_count = tokens.size();
  // Counts skipped events as well, so the next extension does not look at them again.
  keep.event_count = events.size();
}

// Shares the first two steps with fold_document, so the cost depends on the events and not on the
// length of the document.
DocumentFacts document_facts(const EventLogState& state) {
  EditTables tables = collect_edit_tables(state);
  OrderedEdits edits = order_edits(tables);
  return DocumentFacts{std::move(tables.variables), std::move(edits.open_blocks), edits.final_flow};
}

DocView fold_session(const std::vector<Token>& tokens, const std::vector<Event>& events, std::uint64_t paragraph_gap_ms) {
  EventLogState state;
  for (const Event& event : events) event_log_apply(state, event);
  return fold_document(tokens, state, paragraph_gap_ms);
}

}  // namespace quillon
