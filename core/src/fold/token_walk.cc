#include "fold/token_walk.h"

#include <algorithm>
#include <cassert>
#include <span>
#include <unordered_set>

#include "fold/spoken_numbers.h"
#include "model/words.h"

namespace quillon {
namespace {

// Kinds a format clear removes: numbered, check, code, heading, bold, italic, strike. Quote, list,
// verbatim and divider are structure and stay.
constexpr std::uint32_t kClearedByFormatClear = 0x778;
// Inside list, numbered or check marks a long pause does not start a paragraph: items decide.
constexpr std::uint32_t kListKinds = 0x1a;

bool has_any(const std::vector<BlockKind>& marks, std::uint32_t mask) {
  return std::any_of(marks.begin(), marks.end(), [&](const BlockKind& m) { return (m.bit() & mask) != 0; });
}

// Snapshots are left about this many tokens apart: a walk started again at one repeats at most this
// many visits before the change that made it start again, plus the lookahead.
constexpr std::size_t kSnapshotEvery = 32;

// Per-token facts the walk asks about every word, looked up once per walk in a dense table indexed by
// seq instead of hashing each token several times. A seq has flags only below the token count; the
// table starts at the first seq the walk can meet.
enum TokenFlag : std::uint8_t { kHidden = 1, kReplaced = 2, kReplacementStart = 4 };

class TokenFlags {
 public:
  TokenFlags(std::uint64_t first_seq, std::size_t token_count, const EditTables& tables)
      : first_(first_seq), flags_(token_count > first_seq ? token_count - first_seq : 0, 0) {
    auto set = [&](std::uint64_t seq, std::uint8_t flag) {
      if (seq >= first_ && seq - first_ < flags_.size()) flags_[seq - first_] |= flag;
    };
    for (std::uint64_t seq : tables.hidden) set(seq, kHidden);
    for (const auto& [seq, replaced] : tables.replaced) set(seq, kReplaced);
    for (const auto& r : tables.span_replacements) set(r.from_tok, kReplacementStart);
    for (const auto& r : tables.rich_replacements) set(r.from_tok, kReplacementStart);
  }

  std::uint8_t operator[](std::uint64_t seq) const {
    return seq >= first_ && seq - first_ < flags_.size() ? flags_[seq - first_] : 0;
  }

 private:
  std::uint64_t first_;
  std::vector<std::uint8_t> flags_;
};

// What stops a spoken number, answered from the edit tables.
class TableBarriers : public NumberBarriers {
 public:
  TableBarriers(const TokenFlags& flags, const EditTables& tables, const OrderedEdits& edits)
      : flags_(flags), tables_(tables), edits_(edits) {}

  bool excluded(const Token& token) const override {
    return flags_[token.seq] != 0 || tables_.scratched.contains(token.utterance_id);
  }

  bool break_between(std::uint64_t previous_seq, std::uint64_t seq) const override {
    return any_after_tok_in(edits_.breaks, previous_seq, seq) || any_after_tok_in(edits_.dividers, previous_seq, seq);
  }

 private:
  template <typename Entry>
  static bool any_after_tok_in(const std::vector<Entry>& sorted, std::uint64_t from, std::uint64_t before) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), from,
                                     [](const Entry& e, std::uint64_t value) { return e.after_tok < value; });
    return it != sorted.end() && it->after_tok < before;
  }

  const TokenFlags& flags_;
  const EditTables& tables_;
  const OrderedEdits& edits_;
};

template <typename Entry>
std::size_t count_after_tok_below(const std::vector<Entry>& sorted, std::uint64_t seq) {
  return static_cast<std::size_t>(
      std::lower_bound(sorted.begin(), sorted.end(), seq,
                       [](const Entry& e, std::uint64_t value) { return e.after_tok < value; }) -
      sorted.begin());
}

class Walk {
 public:
  Walk(const WalkSnapshot& from, const std::vector<Token>& tokens, const EditTables& tables, const OrderedEdits& edits,
       std::uint64_t gap, bool positions, WalkOutput& out, WalkTrail* trail)
      : tokens_(tokens),
        tables_(tables),
        edits_(edits),
        gap_(gap),
        positions_(positions),
        flags_(from.index < tokens.size() ? tokens[from.index].seq : tokens.size(), tokens.size(), tables),
        barriers_(flags_, tables, edits),
        blocks_(edits.block_spans),
        wraps_(edits.wrap_spans),
        clears_(edits.clear_spans),
        links_(edits.link_spans),
        out_(out),
        trail_(trail),
        start_(from.index),
        paragraph_(from.paragraph),
        line_(from.line),
        prev_(from.prev),
        last_visit_(from.last_visit),
        cover_end_(from.cover_end) {
    assert(out.runs.size() == from.runs && out.tokens.size() == from.tokens);
    if (last_visit_) resume_cursors(tokens_[*last_visit_].seq);
    // The cursors below only move forward: every list they walk is ordered by token position.
    assert(std::is_sorted(tables.flows.begin(), tables.flows.end(),
                          [](const auto& a, const auto& b) { return a.watermark < b.watermark; }));
    assert(std::is_sorted(edits.breaks.begin(), edits.breaks.end(),
                          [](const auto& a, const auto& b) { return a.after_tok < b.after_tok; }));
    assert(std::is_sorted(edits.dividers.begin(), edits.dividers.end(),
                          [](const auto& a, const auto& b) { return a.after_tok < b.after_tok; }));
  }

  void run() {
    // One run and at most one token per word, plus dividers and rich parts: reserving up front keeps
    // the long vectors from being copied as they grow. A walk that goes on from a snapshot adds a few
    // runs to long vectors, which grow by doubling instead; a walk that may go on later leaves room for
    // the words still to come, or the first step after it would copy the whole document to grow it.
    if (start_ == 0) {
      const std::size_t room = trail_ != nullptr ? tokens_.size() / 4 + 64 : 0;
      const std::size_t expected_runs = tokens_.size() + edits_.dividers.size() + room;
      out_.runs.reserve(expected_runs);
      if (positions_) {
        out_.anchors.reserve(expected_runs);
        out_.token_index.reserve(expected_runs);
      }
      out_.tokens.reserve(tokens_.size() + room);
    }
    for (std::size_t i = start_; i < tokens_.size();) {
      if (trail_ == nullptr) {
        i = visit(i);
        continue;
      }
      if (trail_->snapshots.empty() || i >= trail_->snapshots.back().index + kSnapshotEvery) {
        trail_->snapshots.push_back(snapshot(i));
      }
      if (trail_->open_tail || i + kWalkLookahead <= tokens_.size()) {
        i = visit(i);
        continue;
      }
      const WalkSnapshot before = snapshot(i);
      number_reached_end_ = false;
      i = visit(i);
      if (number_reached_end_) trail_->open_tail = before;
    }
    if (trail_ != nullptr) trail_->end = snapshot(tokens_.size());
    // Dividers after the last word each stand in a paragraph of their own.
    for (; divider_cursor_ < edits_.dividers.size(); ++divider_cursor_) {
      if (!out_.runs.empty()) ++paragraph_;
      line_ = 0;
      emit_divider(edits_.dividers[divider_cursor_], prev_ ? tokens_[*prev_].utterance_id : 0);
    }
  }

 private:
  WalkSnapshot snapshot(std::size_t index) const {
    return WalkSnapshot{index, out_.runs.size(), out_.tokens.size(), paragraph_, line_, prev_, last_visit_, cover_end_};
  }

  // The cursors and sweeps as the visit of the token with seq `at` left them.
  void resume_cursors(std::uint64_t at) {
    for (; flow_cursor_ < tables_.flows.size() && tables_.flows[flow_cursor_].watermark <= at; ++flow_cursor_) {
      flow_.apply(tables_.flows[flow_cursor_].update);
    }
    break_cursor_ = count_after_tok_below(edits_.breaks, at);
    divider_cursor_ = count_after_tok_below(edits_.dividers, at);
    // The replacement cursors stay at 0: the next visit passes every replacement that starts before it.
    blocks_.advance(at);
    wraps_.advance(at);
    clears_.advance(at);
    links_.advance(at);
  }

  // Visits tokens_[i]; returns the index of the next token to visit.
  std::size_t visit(std::size_t i) {
    const Token& t = tokens_[i];
    assert((i == 0 || tokens_[i - 1].seq < t.seq) && "tokens are walked in seq order");
    if (is_scratched(t.utterance_id)) return i + 1;
    last_visit_ = i;

    for (; flow_cursor_ < tables_.flows.size() && tables_.flows[flow_cursor_].watermark <= t.seq; ++flow_cursor_) {
      flow_.apply(tables_.flows[flow_cursor_].update);
    }
    bool para_pending = false;
    bool line_pending = false;
    for (; break_cursor_ < edits_.breaks.size() && edits_.breaks[break_cursor_].after_tok < t.seq; ++break_cursor_) {
      (edits_.breaks[break_cursor_].kind == BreakKind::Para ? para_pending : line_pending) = true;
    }
    bool divided = false;
    for (; divider_cursor_ < edits_.dividers.size() && edits_.dividers[divider_cursor_].after_tok < t.seq;
         ++divider_cursor_) {
      if (!out_.runs.empty() || prev_) {
        ++paragraph_;
        line_ = 0;
      }
      emit_divider(edits_.dividers[divider_cursor_], t.utterance_id);
      divided = true;
    }
    if (divided) para_pending = true;

    const std::vector<BlockKind> marks = marks_at(t.seq);
    const std::optional<std::string> link = link_at(t.seq);

    if (prev_) {
      const Token& prev = tokens_[*prev_];
      const bool pause_breaks = t.utterance_id == prev.utterance_id + 1 &&
                                t.t_start_ms >= prev.t_end_ms && t.t_start_ms - prev.t_end_ms >= gap_ &&
                                !flow_.literal && flow_.breaks == BreakMode::Auto && !has_any(marks, kListKinds);
      if (pause_breaks || para_pending) {
        ++paragraph_;
        line_ = 0;
      } else if (line_pending) {
        ++line_;
      }
    }

    if (cover_end_ && t.seq <= *cover_end_) return done(i, i + 1);

    if (const auto* r = replacement_at(tables_.span_replacements, edits_.span_replacement_order, span_cursor_, t.seq)) {
      emit(Provenance::event(r->event_seq), r->text, marks, std::nullopt, t.utterance_id, t.seq);
      cover_end_ = r->to_tok;
      return done(i, i + 1);
    }
    if (const auto* r = replacement_at(tables_.rich_replacements, edits_.rich_replacement_order, rich_cursor_, t.seq)) {
      for (std::size_t k = 0; k < r->parts.size(); ++k) {
        const RichPart& part = r->parts[k];
        if (k > 0 && part.new_para) {
          ++paragraph_;
          line_ = 0;
        } else if (k > 0 && part.new_line) {
          ++line_;
        }
        emit(Provenance::event(r->event_seq), part.text, part.blocks.empty() ? marks : part.blocks, part.link,
             t.utterance_id, t.seq);
      }
      cover_end_ = r->to_tok;
      return done(i, i + 1);
    }
    const std::uint8_t flags = flags_[t.seq];
    if (flags & kHidden) return done(i, i + 1);

    const auto replaced = (flags & kReplaced) ? tables_.replaced.find(t.seq) : tables_.replaced.end();
    if (replaced == tables_.replaced.end() && flow_.numbers == NumberMode::Digits) {
      if (i + kWalkLookahead > tokens_.size()) number_reached_end_ = true;
      if (auto number = parse_spoken_number(std::span<const Token>(tokens_), i, barriers_)) {
        const std::size_t last = i + number->consumed - 1;
        emit(Provenance::word(t.seq), number->text, marks, link, t.utterance_id, t.seq);
        emit_token(number->text, t, tokens_[last].t_end_ms, number->consumed);
        return done(last, i + number->consumed);
      }
    }
    const bool is_replaced = replaced != tables_.replaced.end();
    const std::string& text = is_replaced ? replaced->second.text : t.text;
    emit(is_replaced ? Provenance::event(replaced->second.event_seq) : Provenance::word(t.seq), text, marks, link,
         t.utterance_id, t.seq);
    emit_token(text, t, t.t_end_ms);
    return done(i, i + 1);
  }

  // Consecutive tokens share their utterance, so the last answer is kept.
  bool is_scratched(std::uint64_t utterance_id) {
    if (tables_.scratched.empty()) return false;
    if (utterance_id != scratch_utterance_) {
      scratch_utterance_ = utterance_id;
      scratch_answer_ = tables_.scratched.contains(utterance_id);
    }
    return scratch_answer_;
  }

  std::size_t done(std::size_t last_looked_at, std::size_t next) {
    prev_ = last_looked_at;
    return next;
  }

  // Marks on a token: open blocks in open order, then wraps and unwraps in patch order, then clears.
  std::vector<BlockKind> marks_at(std::uint64_t seq) {
    blocks_.advance(seq);
    wraps_.advance(seq);
    clears_.advance(seq);
    links_.advance(seq);
    std::vector<BlockKind> marks;
    for (const auto& active : blocks_.active()) marks.push_back(tables_.block_opens[active.index].kind);
    for (const auto& active : wraps_.active()) {
      const EditTables::Wrap& wrap = tables_.wraps[active.index];
      if (wrap.push) {
        marks.push_back(wrap.block);
        continue;
      }
      // An unwrap removes the innermost mark of its kind (a heading only of its own level).
      const auto it = std::find_if(marks.rbegin(), marks.rend(), [&](const BlockKind& m) {
        return m.kind == wrap.block.kind && (m.kind != BlockKind::Heading || m.level == wrap.block.level);
      });
      if (it != marks.rend()) marks.erase(std::next(it).base());
    }
    if (!clears_.active().empty()) {
      std::erase_if(marks, [](const BlockKind& m) { return (m.bit() & kClearedByFormatClear) != 0; });
    }
    return marks;
  }

  // The latest link patch covering the token decides; it may say "no link".
  std::optional<std::string> link_at(std::uint64_t) const {
    if (links_.active().empty()) return std::nullopt;
    return tables_.links[links_.active().back().index].url;
  }

  // The replacement starting at `seq`, passing those that started before it (they are never applied).
  template <typename Entry>
  static const Entry* replacement_at(const std::vector<Entry>& entries, const std::vector<std::size_t>& order,
                                     std::size_t& cursor, std::uint64_t seq) {
    while (cursor < order.size() && entries[order[cursor]].from_tok < seq) ++cursor;
    if (cursor < order.size() && entries[order[cursor]].from_tok == seq) return &entries[order[cursor++]];
    return nullptr;
  }

  void emit(Provenance provenance, std::string text, std::vector<BlockKind> marks, std::optional<std::string> link,
            std::uint64_t utterance_id, std::uint64_t anchor) {
    out_.runs.emplace_back(provenance, std::move(text), std::move(marks), std::move(link), utterance_id, paragraph_,
                           line_);
    if (positions_) {
      out_.anchors.push_back(anchor);
      out_.token_index.push_back(std::nullopt);
    }
  }

  // The document token of the run just emitted.
  void emit_token(const std::string& text, const Token& first, std::uint64_t t_end_ms, std::size_t words = 1) {
    if (positions_) out_.token_index.back() = out_.tokens.size();
    const std::string_view core = word_core(text);  // normalize_token is the lower-cased core
    out_.tokens.push_back(DocToken{text, to_lower_full(core), std::string(core), first.seq, first.t_start_ms, t_end_ms,
                                   first.utterance_id, paragraph_, static_cast<std::uint32_t>(words)});
  }

  void emit_divider(const EditTables::Divider& divider, std::uint64_t utterance_id) {
    out_.runs.push_back(DocRun{Provenance::event(divider.event_seq), "", {BlockKind(BlockKind::Divider)},
                               std::nullopt, utterance_id, paragraph_, 0});
    if (positions_) {
      out_.anchors.push_back(divider.after_tok);
      out_.token_index.push_back(std::nullopt);
    }
  }

  const std::vector<Token>& tokens_;
  const EditTables& tables_;
  const OrderedEdits& edits_;
  const std::uint64_t gap_;
  const bool positions_;
  const TokenFlags flags_;
  const TableBarriers barriers_;
  std::uint64_t scratch_utterance_ = kOpenEnded;
  bool scratch_answer_ = false;
  ActiveSpanSweep blocks_, wraps_, clears_, links_;
  WalkOutput& out_;
  WalkTrail* trail_;
  const std::size_t start_;

  std::uint32_t paragraph_ = 0;
  std::uint32_t line_ = 0;
  FlowState flow_;
  // The index of the last token looked at, whatever became of it; never a scratched one.
  std::optional<std::size_t> prev_;
  std::optional<std::size_t> last_visit_;
  std::optional<std::uint64_t> cover_end_;
  std::size_t flow_cursor_ = 0, break_cursor_ = 0, divider_cursor_ = 0, span_cursor_ = 0, rich_cursor_ = 0;
  bool number_reached_end_ = false;  // the last visit tried a number within the lookahead of the end
};

}  // namespace

WalkOutput walk_tokens(const std::vector<Token>& tokens, const EditTables& tables, const OrderedEdits& edits,
                       std::uint64_t paragraph_gap_ms, bool positions) {
  WalkOutput out;
  Walk(WalkSnapshot{}, tokens, tables, edits, paragraph_gap_ms, positions, out, nullptr).run();
  return out;
}

void walk_tokens_from(const WalkSnapshot& from, const std::vector<Token>& tokens, const EditTables& tables,
                      const OrderedEdits& edits, std::uint64_t paragraph_gap_ms, bool positions, WalkOutput& out,
                      WalkTrail& trail) {
  Walk(from, tokens, tables, edits, paragraph_gap_ms, positions, out, &trail).run();
}

}  // namespace quillon
