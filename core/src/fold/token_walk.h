// The token walk: one pass over the tokens in seq order that turns them, with the ordered edits, into
// runs and document tokens. Hidden and scratched words vanish here, replacements take the place of
// the words they cover, formats and links attach, spoken numbers fold into digits, and paragraphs
// and lines are numbered, automatic paragraphs after long pauses included.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fold/doc_view.h"
#include "fold/edit_tables.h"
#include "model/token.h"

namespace quillon {

struct WalkOutput {
  std::vector<DocRun> runs;
  std::vector<std::uint64_t> anchors;  // per run: the token it stands at (a divider: its after_tok)
  std::vector<std::optional<std::size_t>> token_index;  // per run: its entry in `tokens`, if any
  std::vector<DocToken> tokens;
};

WalkOutput walk_tokens(const std::vector<Token>& tokens, const EditTables& tables, const OrderedEdits& edits,
                       std::uint64_t paragraph_gap_ms);

}  // namespace quillon
