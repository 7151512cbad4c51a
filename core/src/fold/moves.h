// The last stage of the fold: move_span patches carry runs elsewhere and insert_text patches add
// runs, both at anchors; paragraphs and lines are then numbered again so that moved and inserted
// text stands in paragraphs of its own.
#pragma once

#include "fold/edit_tables.h"
#include "fold/token_walk.h"

namespace quillon {

// Applies the moves and inserts to the walk's output in place. Without any, nothing changes: the
// walk's numbers stay, gaps included.
void apply_moves_and_inserts(WalkOutput& walk, const EditTables& tables);

}  // namespace quillon
