/*
 * Rearranges the output of a walk by the moves and inserts in the edit tables. Each run is wrapped
 * in an item that remembers its place in the walk; moves are applied first, then inserts, and then
 * paragraphs and lines are numbered anew. Last, the walk's parallel vectors are rebuilt, so that
 * runs, anchors and token indexes still match position by position.
 */
#include "fold/moves.h"

#include <algorithm>

namespace quillon {
namespace {

struct RunItem {
  DocRun run;
  std::optional<std::uint64_t> anchor;  // none for inserted runs
  // Index into the walk's tokens; none for a run without a token, such as a span replacement.
  std::optional<std::size_t> token_index;
  std::optional<std::size_t> walk_index;  // none for inserted runs
  // Kept apart from the run's own numbers, which renumber overwrites while it still needs the old
  // ones for comparison.
  std::uint32_t walk_paragraph = 0;
  std::uint32_t walk_line = 0;
  bool placed = false;  // carried by a move, or inserted
};

// Where a run goes for an anchor, searching only items that have an anchor of their own.
std::size_t insertion_point(const std::vector<RunItem>& items, const SpanAnchor& anchor) {
  return std::visit(
      [&](const auto& a) -> std::size_t {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, SpanAnchor::Start>) {
          return 0;
        } else if constexpr (std::is_same_v<A, SpanAnchor::End>) {
          return items.size();
        } else if constexpr (std::is_same_v<A, SpanAnchor::AfterTok>) {
          // Searches from the back, so the run lands behind the last match in the present order,
          // which earlier moves may have changed. With anchors 0, 1 and 4, after token 3 gives
          // position 2.
          for (std::size_t i = items.size(); i > 0; --i) {
            if (items[i - 1].anchor && *items[i - 1].anchor <= a.tok) return i;
          }
          return 0;
        } else {
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].anchor && *items[i].anchor >= a.tok) return i;
          }
          return items.size();
        }
      },
      anchor.value);
}

// Goes front to back, because each run's numbers build on the renewed numbers of the run before
// it.
void renumber(std::vector<RunItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    DocRun& run = items[i].run;
    if (i == 0) {
      run.paragraph = 0;
      run.line = 0;
      continue;
    }
    const RunItem& before = items[i - 1];
    const RunItem& item = items[i];
    // Neighbours in the walk that are both placed or both unplaced keep the break they had, so
    // line breaks inside a moved range survive.
    const bool stayed_together = before.walk_index && item.walk_index && *item.walk_index == *before.walk_index + 1 &&
                                 before.placed == item.placed;
    bool new_paragraph;
    bool new_line = false;
    if (stayed_together) {
      new_paragraph = before.walk_paragraph != item.walk_paragraph;
      new_line = !new_paragraph && before.walk_line != item.walk_line;
    } else {
      // Where runs newly meet, a placed one on either side forces a paragraph. With none, as where
      // words 5 to 7 were taken out, words 4 and 8 join unless the walk had them in different
      // paragraphs.
      new_paragraph = before.placed || item.placed || before.walk_paragraph != item.walk_paragraph;
    }
    run.paragraph = before.run.paragraph + (new_paragraph ? 1 : 0);
    run.line = new_paragraph ? 0 : before.run.line + (new_line ? 1 : 0);
  }
}

}  // namespace

void apply_moves_and_inserts(WalkOutput& walk, const EditTables& tables) {
  // Without a move or insert the walk's numbers stay, gaps included.
  if (tables.moves.empty() && tables.inserts.empty()) return;

  std::vector<RunItem> items;
  items.reserve(walk.runs.size() + tables.inserts.size());
  for (std::size_t i = 0; i < walk.runs.size(); ++i) {
    const std::uint32_t paragraph = walk.runs[i].paragraph;
    const std::uint32_t line = walk.runs[i].line;
    items.push_back(RunItem{std::move(walk.runs[i]), walk.anchors[i], walk.token_index[i], i, paragraph, line, false});
  }

  // Each move works on the result of the one before and finds its runs by anchor, so a second move
  // of the same range takes them from where the first put them.
  for (const auto& move : tables.moves) {
    std::vector<RunItem> moved, rest;
    for (RunItem& item : items) {
      const bool in_range = item.anchor && *item.anchor >= move.from_tok && *item.anchor <= move.to_tok;
      (in_range ? moved : rest).push_back(std::move(item));
    }
    if (moved.empty()) {
      // Every item was moved into `rest`, so it has to be handed back even though nothing changes
      // place.
      items = std::move(rest);
      continue;
    }
    for (RunItem& item : moved) item.placed = true;
    // Looked up without the moved runs, so a target inside the range still resolves: moving 4 to 6
    // after 5 finds 3 and puts them back where they were.
    const std::size_t at = insertion_point(rest, move.to);
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(moved.begin()),
                std::make_move_iterator(moved.end()));
    items = std::move(rest);
  }

  for (const auto& insert : tables.inserts) {
    const std::size_t at = insertion_point(items, insert.at);
    // An insert borrows the utterance of the run before it, or at the front that of the first run.
    const std::uint64_t utterance = items.empty() ? 0 : items[at == 0 ? 0 : at - 1].run.utterance_id;
    RunItem item;
    item.run = DocRun{Provenance::event(insert.event_seq), insert.text, {}, std::nullopt, utterance, 0, 0};
    item.placed = true;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  }

  renumber(items);

  std::vector<DocToken> tokens;
  walk.runs.clear();
  walk.anchors.clear();
  walk.token_index.clear();
  for (RunItem& item : items) {
    std::optional<std::size_t> index;
    if (item.token_index) {
      index = tokens.size();
      // Copied by its old index, so walk.tokens must stay whole until the loop is done.
      tokens.push_back(walk.tokens[*item.token_index]);
      tokens.back().paragraph = item.run.paragraph;
    }
    walk.anchors.push_back(item.anchor.value_or(0));
    walk.token_index.push_back(index);
    walk.runs.push_back(std::move(item.run));
  }
  walk.tokens = std::move(tokens);
}

}  // namespace quillon
