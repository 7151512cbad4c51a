// Stage one of the fold: the live events replayed into per-kind edit tables, then ordered for the
// token walk. Every edit of the document is a patch or an event payload, and this is the only place
// they are read, which is why undo is nothing more than leaving an event out of the replay.
//
// Pure: the result depends only on the input state. Patches that name tokens that do not exist,
// ranges that run backwards, closes without opens and actions on unknown names are kept but never
// take effect; nothing here fails.
#pragma once

#include <cassert>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "events/event_log.h"
#include "fold/doc_view.h"

namespace quillon {

// A span end that never comes: a block opened and never closed.
inline constexpr std::uint64_t kOpenEnded = std::numeric_limits<std::uint64_t>::max();

// A positional span over token seqs, both ends included; `index` is the entry's arrival order in its
// table, which breaks ties.
struct SpanTriple {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t index = 0;
  bool operator==(const SpanTriple&) const = default;
};

struct EditTables {
  struct Replaced {
    std::string text;
    std::uint64_t event_seq = 0;
  };
  struct Break {
    std::uint64_t after_tok = 0;
    BreakKind kind = BreakKind::Para;
  };
  struct Wrap {
    std::uint64_t from_tok = 0, to_tok = 0;
    BlockKind block;
    bool push = true;  // wrap pushes the format; unwrap pops it
  };
  struct SpanReplacement {
    std::string text;
    std::uint64_t from_tok = 0, to_tok = 0, event_seq = 0;
  };
  struct RichReplacement {
    std::vector<RichPart> parts;
    std::uint64_t from_tok = 0, to_tok = 0, event_seq = 0;
  };
  struct Link {
    std::uint64_t from_tok = 0, to_tok = 0;
    std::optional<std::string> url;  // none: the range has no link
  };
  struct Divider {
    std::uint64_t after_tok = 0, event_seq = 0;
  };
  struct FormatClear {
    std::uint64_t from_tok = 0, to_tok = 0;
  };
  struct Move {
    std::uint64_t from_tok = 0, to_tok = 0;
    SpanAnchor to;
  };
  struct Insert {
    SpanAnchor at;
    std::string text;
    std::uint64_t event_seq = 0, watermark = 0;
  };
  struct Flow {
    std::uint64_t watermark = 0;
    FlowUpdate update;
  };
  struct BlockOpen {
    std::string block_id;
    BlockKind kind;
    std::uint64_t watermark = 0;
  };

  std::unordered_set<std::uint64_t> hidden;
  std::unordered_map<std::uint64_t, Replaced> replaced;  // the latest replace of a token wins
  std::vector<Break> breaks;
  std::vector<Wrap> wraps;
  std::vector<SpanReplacement> span_replacements;
  std::vector<RichReplacement> rich_replacements;
  std::vector<Link> links;
  std::vector<Divider> dividers;
  std::vector<FormatClear> format_clears;
  std::vector<Move> moves;
  std::vector<Insert> inserts;
  std::vector<Flow> flows;
  std::vector<BlockOpen> block_opens;
  std::unordered_map<std::string, std::uint64_t> block_closes;  // block id -> watermark; the latest wins
  std::unordered_set<std::uint64_t> scratched;                   // utterance ids
  std::map<std::string, VarEntry> variables;
  std::optional<std::uint64_t> last_watermark;  // of the last event replayed
};

// The tables in the orders the token walk consumes them.
struct OrderedEdits {
  FlowState final_flow;                          // flows applied in event order, positions ignored
  std::map<std::string, std::uint64_t> markers;  // the Point variables
  std::vector<EditTables::Break> breaks;         // by after_tok, ties in arrival order
  std::vector<EditTables::Divider> dividers;     // by after_tok, ties in arrival order
  std::vector<SpanTriple> block_spans;           // each sorted by (start, index)
  std::vector<SpanTriple> wrap_spans;
  std::vector<SpanTriple> clear_spans;
  std::vector<SpanTriple> link_spans;
  std::vector<std::size_t> span_replacement_order;  // indices by (from_tok, index)
  std::vector<std::size_t> rich_replacement_order;
  std::vector<OpenBlock> open_blocks;  // opens without a close, in event order
};

// Replays the live events that no undo took out into the tables.
EditTables collect_edit_tables(const EventLogState& state);

// Adds one live event that no undo took out to the tables, as the replay does.
void collect_event(EditTables& tables, const Event& event);

// Orders the collected tables.
OrderedEdits order_edits(const EditTables& tables);

// Tracks which spans of one sorted triple list contain the current token seq. Call advance with
// each seq in increasing order; active() then holds exactly the spans containing it, ordered by
// index (the order in which their events and patches arrived). Spans that end before they start
// never become active.
class ActiveSpanSweep {
 public:
  struct Active {
    std::uint64_t end = 0;
    std::size_t index = 0;
    bool operator==(const Active&) const = default;
  };

  explicit ActiveSpanSweep(const std::vector<SpanTriple>& sorted) : spans_(&sorted) {}

  // Inline for the usual case, a list with nothing left to sweep: the walk asks four sweeps at every token.
  void advance(std::uint64_t position) {
    assert(position >= last_position_ && "a sweep advances in increasing order");
    last_position_ = position;
    if (cursor_ == spans_->size() && active_.empty()) return;
    sweep_to(position);
  }
  const std::vector<Active>& active() const { return active_; }

 private:
  void sweep_to(std::uint64_t position);

  const std::vector<SpanTriple>* spans_;
  std::size_t cursor_ = 0;
  std::vector<Active> active_;
  std::uint64_t last_position_ = 0;
};

// The free-function form of ActiveSpanSweep::advance.
inline void sweep_active_spans(ActiveSpanSweep& sweep, std::uint64_t position) { sweep.advance(position); }

}  // namespace quillon
