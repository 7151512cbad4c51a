#include "fold/fold.h"

#include "fold/edit_tables.h"
#include "fold/moves.h"
#include "fold/token_walk.h"

namespace quillon {

DocView fold_document(const std::vector<Token>& tokens, const EventLogState& state, std::uint64_t paragraph_gap_ms) {
  EditTables tables = collect_edit_tables(state);
  OrderedEdits edits = order_edits(tables);
  WalkOutput walk = walk_tokens(tokens, tables, edits, paragraph_gap_ms);
  apply_moves_and_inserts(walk, tables);

  DocView doc;
  doc.last_watermark = tables.last_watermark;
  doc.runs = std::move(walk.runs);
  doc.tokens = std::move(walk.tokens);
  doc.open_blocks = std::move(edits.open_blocks);
  doc.markers = std::move(edits.markers);
  doc.variables = std::move(tables.variables);
  doc.flow = edits.final_flow;
  return doc;
}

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
