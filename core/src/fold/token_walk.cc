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

// Per-token facts the walk asks about every word, looked up once per fold in a dense table indexed by
// seq instead of hashing each token several times.
enum TokenFlag : std::uint8_t { kHidden = 1, kReplaced = 2, kReplacementStart = 4 };

std::vector<std::uint8_t> token_flags(std::size_t token_count, const EditTables& tables) {
  std::vector<std::uint8_t> flags(token_count, 0);
  auto set = [&](std::uint64_t seq, std::uint8_t flag) {
    if (seq < flags.size()) flags[seq] |= flag;
  };
  for (std::uint64_t seq : tables.hidden) set(seq, kHidden);
  for (const auto& [seq, replaced] : tables.replaced) set(seq, kReplaced);
  for (const auto& r : tables.span_replacements) set(r.from_tok, kReplacementStart);
  for (const auto& r : tables.rich_replacements) set(r.from_tok, kReplacementStart);
  return flags;
}

// What stops a spoken number, answered from the edit tables.
class TableBarriers : public NumberBarriers {
 public:
  TableBarriers(const std::vector<std::uint8_t>& flags, const EditTables& tables, const OrderedEdits& edits)
      : flags_(flags), tables_(tables), edits_(edits) {}

  bool excluded(const Token& token) const override {
    return (token.seq < flags_.size() && flags_[token.seq] != 0) || tables_.scratched.contains(token.utterance_id);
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

  const std::vector<std::uint8_t>& flags_;
  const EditTables& tables_;
  const OrderedEdits& edits_;
};

class Walk {
 public:
  Walk(const std::vector<Token>& tokens, const EditTables& tables, const OrderedEdits& edits, std::uint64_t gap)
      : tokens_(tokens),
        tables_(tables),
        edits_(edits),
        gap_(gap),
        flags_(token_flags(tokens.size(), tables)),
        barriers_(flags_, tables, edits),
        blocks_(edits.block_spans),
        wraps_(edits.wrap_spans),
        clears_(edits.clear_spans),
        links_(edits.link_spans) {
    // The cursors below only move forward: every list they walk is ordered by token position.
    assert(std::is_sorted(tables.flows.begin(), tables.flows.end(),
                          [](const auto& a, const auto& b) { return a.watermark < b.watermark; }));
    assert(std::is_sorted(edits.breaks.begin(), edits.breaks.end(),
                          [](const auto& a, const auto& b) { return a.after_tok < b.after_tok; }));
    assert(std::is_sorted(edits.dividers.begin(), edits.dividers.end(),
                          [](const auto& a, const auto& b) { return a.after_tok < b.after_tok; }));
  }

  WalkOutput run() {
    // One run and at most one token per word, plus dividers and rich parts: reserving up front keeps
    // the long vectors from being copied as they grow.
    const std::size_t expected_runs = tokens_.size() + edits_.dividers.size();
    out_.runs.reserve(expected_runs);
    out_.anchors.reserve(expected_runs);
    out_.token_index.reserve(expected_runs);
    out_.tokens.reserve(tokens_.size());
    for (std::size_t i = 0; i < tokens_.size();) i = visit(i);
    // Dividers after the last word each stand in a paragraph of their own.
    for (; divider_cursor_ < edits_.dividers.size(); ++divider_cursor_) {
      if (!out_.runs.empty()) ++paragraph_;
      line_ = 0;
      emit_divider(edits_.dividers[divider_cursor_], prev_ ? prev_->utterance_id : 0);
    }
    return std::move(out_);
  }

 private:
  // Visits tokens_[i]; returns the index of the next token to visit.
  std::size_t visit(std::size_t i) {
    const Token& t = tokens_[i];
    assert((i == 0 || tokens_[i - 1].seq < t.seq) && "tokens are walked in seq order");
    if (is_scratched(t.utterance_id)) return i + 1;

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
      if (!out_.runs.empty() || prev_ != nullptr) {
        ++paragraph_;
        line_ = 0;
      }
      emit_divider(edits_.dividers[divider_cursor_], t.utterance_id);
      divided = true;
    }
    if (divided) para_pending = true;

    const std::vector<BlockKind> marks = marks_at(t.seq);
    const std::optional<std::string> link = link_at(t.seq);

    if (prev_ != nullptr) {
      const bool pause_breaks = t.utterance_id == prev_->utterance_id + 1 &&
                                t.t_start_ms >= prev_->t_end_ms && t.t_start_ms - prev_->t_end_ms >= gap_ &&
                                !flow_.literal && flow_.breaks == BreakMode::Auto && !has_any(marks, kListKinds);
      if (pause_breaks || para_pending) {
        ++paragraph_;
        line_ = 0;
      } else if (line_pending) {
        ++line_;
      }
    }

    if (cover_end_ && t.seq <= *cover_end_) return done(t, i + 1);

    if (const auto* r = replacement_at(tables_.span_replacements, edits_.span_replacement_order, span_cursor_, t.seq)) {
      emit(Provenance::event(r->event_seq), r->text, marks, std::nullopt, t.utterance_id, t.seq);
      cover_end_ = r->to_tok;
      return done(t, i + 1);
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
      return done(t, i + 1);
    }
    const std::uint8_t flags = t.seq < flags_.size() ? flags_[t.seq] : 0;
    if (flags & kHidden) return done(t, i + 1);

    const auto replaced = (flags & kReplaced) ? tables_.replaced.find(t.seq) : tables_.replaced.end();
    if (replaced == tables_.replaced.end() && flow_.numbers == NumberMode::Digits) {
      if (auto number = parse_spoken_number(std::span<const Token>(tokens_), i, barriers_)) {
        const Token& last = tokens_[i + number->consumed - 1];
        emit(Provenance::word(t.seq), number->text, marks, link, t.utterance_id, t.seq);
        emit_token(number->text, t, last.t_end_ms, number->consumed);
        return done(last, i + number->consumed);
      }
    }
    const bool is_replaced = replaced != tables_.replaced.end();
    const std::string& text = is_replaced ? replaced->second.text : t.text;
    emit(is_replaced ? Provenance::event(replaced->second.event_seq) : Provenance::word(t.seq), text, marks, link,
         t.utterance_id, t.seq);
    emit_token(text, t, t.t_end_ms);
    return done(t, i + 1);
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

  std::size_t done(const Token& last_visited, std::size_t next) {
    prev_ = &last_visited;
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
    out_.anchors.push_back(anchor);
    out_.token_index.push_back(std::nullopt);
  }

  // The document token of the run just emitted.
  void emit_token(const std::string& text, const Token& first, std::uint64_t t_end_ms, std::size_t words = 1) {
    out_.token_index.back() = out_.tokens.size();
    const std::string_view core = word_core(text);  // normalize_token is the lower-cased core
    out_.tokens.push_back(DocToken{text, to_lower_full(core), std::string(core), first.seq, first.t_start_ms, t_end_ms,
                                   first.utterance_id, paragraph_, static_cast<std::uint32_t>(words)});
  }

  void emit_divider(const EditTables::Divider& divider, std::uint64_t utterance_id) {
    out_.runs.push_back(DocRun{Provenance::event(divider.event_seq), "", {BlockKind(BlockKind::Divider)},
                               std::nullopt, utterance_id, paragraph_, 0});
    out_.anchors.push_back(divider.after_tok);
    out_.token_index.push_back(std::nullopt);
  }

  const std::vector<Token>& tokens_;
  const EditTables& tables_;
  const OrderedEdits& edits_;
  const std::uint64_t gap_;
  const std::vector<std::uint8_t> flags_;
  const TableBarriers barriers_;
  std::uint64_t scratch_utterance_ = kOpenEnded;
  bool scratch_answer_ = false;
  ActiveSpanSweep blocks_, wraps_, clears_, links_;

  std::uint32_t paragraph_ = 0;
  std::uint32_t line_ = 0;
  FlowState flow_;
  const Token* prev_ = nullptr;  // the last token visited, whatever became of it; never a scratched one
  std::optional<std::uint64_t> cover_end_;
  std::size_t flow_cursor_ = 0, break_cursor_ = 0, divider_cursor_ = 0, span_cursor_ = 0, rich_cursor_ = 0;
  WalkOutput out_;
};

}  // namespace

WalkOutput walk_tokens(const std::vector<Token>& tokens, const EditTables& tables, const OrderedEdits& edits,
                       std::uint64_t paragraph_gap_ms) {
  return Walk(tokens, tables, edits, paragraph_gap_ms).run();
}

}  // namespace quillon
