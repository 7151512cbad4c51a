// The token walk: one pass over the tokens in seq order that turns them, with the ordered edits, into
// runs and document tokens. Hidden and scratched words vanish here, replacements take the place of
// the words they cover, formats and links attach, spoken numbers fold into digits, and paragraphs
// and lines are numbered, automatic paragraphs after long pauses included.
//
// The walk can stop and go on: it leaves snapshots of its state on the way (WalkTrail), and a later
// walk over more tokens, or over edit tables that agree with the earlier ones before some token,
// starts again at a snapshot instead of at the first token. A visit reads at most the nine tokens
// after its own (a spoken number), so a snapshot stays good for a change at a token at least
// kWalkLookahead tokens after it.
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

// `positions` asks for the anchors and token indexes the move and insert pass needs.
WalkOutput walk_tokens(const std::vector<Token>& tokens, const EditTables& tables, const OrderedEdits& edits,
                       std::uint64_t paragraph_gap_ms, bool positions);

// The tokens a visit may read beyond its own, plus one.
inline constexpr std::size_t kWalkLookahead = 10;

// The walk's state before the visit of tokens[index]: what cannot be found again from the edit
// tables by position. Cursors and sweeps are found again from the seq of the last visited token.
struct WalkSnapshot {
  std::size_t index = 0;
  std::size_t runs = 0;    // the output's lengths
  std::size_t tokens = 0;
  std::uint32_t paragraph = 0;
  std::uint32_t line = 0;
  std::optional<std::size_t> prev;        // index of the last token looked at (see the walk's prev)
  std::optional<std::size_t> last_visit;  // index of the last token a visit started at
  std::optional<std::uint64_t> cover_end;
  bool operator==(const WalkSnapshot&) const = default;
};

// The snapshots one walk left.
struct WalkTrail {
  std::vector<WalkSnapshot> snapshots;  // ascending by index, the first at the walk's start
  WalkSnapshot end;                     // after the last token, before the dividers that follow it
  // The first visit that tried a spoken number whose words could run on into a later token: more
  // tokens may change what it formed.
  std::optional<WalkSnapshot> open_tail;
};

// The walk from `from`, a snapshot of an earlier walk, on to the last token: appends to `out`,
// which holds exactly that walk's output up to the snapshot, and adds its snapshots to `trail`.
// `positions` asks for the anchors and token indexes the move and insert pass needs.
void walk_tokens_from(const WalkSnapshot& from, const std::vector<Token>& tokens, const EditTables& tables,
                      const OrderedEdits& edits, std::uint64_t paragraph_gap_ms, bool positions, WalkOutput& out,
                      WalkTrail& trail);

}  // namespace quillon
