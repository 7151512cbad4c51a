// The fold: the formed document computed from a session's tokens and applied events. Four stages:
// the live events into edit tables (edit_tables.h), the token walk (token_walk.h), moves and
// inserts with renumbering (moves.h), and assembly here.
//
// Pure: the same inputs give the same document; no clock, no I/O, no shared state.
//
// A fold can also be carried forward (FoldContinuation, extend_fold): the document of a session is
// brought up to more tokens and events by walking again only from the first token that anything new
// can change, so that a dictation step costs what it adds and a command what it touches. The result
// is always the document a fold from scratch gives. What qualifies, for a document folded from
// tokens T and events E, brought up to tokens T + T' and events E + E' (E itself unchanged: the
// engine's event hash says so):
//   - new tokens: the walk goes on from its end, or from the first visit whose spoken number could
//     run on into a new token; dividers placed after the last word are emitted again;
//   - new events that never reach the fold (not applied, and confirms), markers and variable
//     actions: they change variables and markers, never a run;
//   - hide, replace, insert_break, wrap, unwrap, replace_span, replace_span_rich, set_link, divider
//     and clear_format patches: a patch changes nothing before its first token (a break or divider
//     nothing before the token after it);
//   - block opens and flow events: nothing before their watermark;
//   - block closes: nothing before the block's former close, or the new one's watermark if it had
//     none (the span's end moves, its start stays);
//   - scratches: nothing before the first token of a scratched utterance.
// The walk starts again at the last snapshot at least the lookahead of a spoken number before the
// earliest of those tokens. Everything else folds afresh: an applied undo or redo (it takes earlier
// events out of the tables or puts them back), a move or insert patch, new or already folded (they
// rearrange and renumber the whole document).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "events/event_log.h"
#include "fold/doc_view.h"
#include "fold/edit_tables.h"
#include "fold/token_walk.h"
#include "model/token.h"

namespace quillon {

// Folds the tokens with the state of the event log; `paragraph_gap_ms` is the silence between
// utterances that starts a paragraph by itself.
DocView fold_document(const std::vector<Token>& tokens, const EventLogState& state, std::uint64_t paragraph_gap_ms);

// What the events alone say about the document: its variables, open blocks and final flow. The same
// values as the folded document's, without walking the tokens.
struct DocumentFacts {
  std::map<std::string, VarEntry> variables;
  std::vector<OpenBlock> open_blocks;
  FlowState flow;
};
DocumentFacts document_facts(const EventLogState& state);

// Folds a whole session from nothing: every event applied in order, then fold_document.
DocView fold_session(const std::vector<Token>& tokens, const std::vector<Event>& events,
                     std::uint64_t paragraph_gap_ms);

// What a fold keeps to be carried forward: the tables and orders of its events, and the walk's
// snapshots. Only the engine's cache holds one, next to the document it belongs to.
struct FoldContinuation {
  bool extendable = false;  // false after a fold whose events held a move or insert
  std::size_t token_count = 0;
  std::size_t event_count = 0;
  std::uint64_t paragraph_gap_ms = 0;
  std::set<std::uint64_t> undone;
  EditTables tables;
  OrderedEdits edits;
  WalkTrail trail;
};

// fold_document of `state`, the log state of the first `event_count` events, keeping what
// extend_fold needs.
DocView fold_document(const std::vector<Token>& tokens, const EventLogState& state, std::size_t event_count,
                      std::uint64_t paragraph_gap_ms, FoldContinuation& keep);

// Whether extend_fold can bring the document of `keep` up to these tokens and events. The caller
// vouches that the tokens and events it folded are still the first ones, unchanged.
bool can_extend_fold(const FoldContinuation& keep, const std::vector<Token>& tokens, const std::vector<Event>& events,
                     std::uint64_t paragraph_gap_ms);

// Brings `doc`, the document folded with `keep`, up to these tokens and events, as a fold from
// scratch would form it; `keep` follows. Only when can_extend_fold says so.
void extend_fold(DocView& doc, FoldContinuation& keep, const std::vector<Token>& tokens,
                 const std::vector<Event>& events);

}  // namespace quillon
