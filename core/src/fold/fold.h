// The fold: the formed document computed from a session's tokens and applied events. Four stages:
// the live events into edit tables (edit_tables.h), the token walk (token_walk.h), moves and
// inserts with renumbering (moves.h), and assembly here.
//
// Pure: the same inputs give the same document; no clock, no I/O, no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "events/event_log.h"
#include "fold/doc_view.h"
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

}  // namespace quillon
