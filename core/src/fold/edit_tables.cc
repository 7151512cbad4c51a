/*
 * Turns live events into per-kind tables, then into sorted spans and orders. Each event that is
 * not undone goes through collect_event, which hands patches to collect_patch and variable actions
 * to apply_var_action. Variables are settled during the replay, so event order decides their final
 * state, while positional edits are mostly just appended and get their order in order_edits.
 * ActiveSpanSweep reads one sorted span list with a cursor that only moves forward, so it relies
 * on that sort.
 */
#include "fold/edit_tables.h"

#include <algorithm>
#include <cassert>

#include "util/overloaded.h"

namespace quillon {
namespace {

// A region ends with the last token spoken before the event that closes it.
std::uint64_t end_before(std::uint64_t watermark) { return watermark == 0 ? 0 : watermark - 1; }

// Closes every open region that starts at or after `from`.
void close_regions_from(std::map<std::string, VarEntry>& variables, std::uint64_t from, std::uint64_t watermark) {
  for (auto& [name, entry] : variables) {
    auto* region = std::get_if<VarEntry::Region>(&entry.value);
    if (region != nullptr && !region->closed && region->start_tok >= from) {
      region->closed = true;
      region->end_tok = end_before(watermark);
      // A region opened and closed at watermark 0 gets end 0, which by itself would claim token 0;
      // this flag is what keeps it from covering anything.
      region->empty = watermark <= region->start_tok;
    }
  }
}

// Each name holds one entry of whatever kind, so an assignment here replaces a marker, region or
// value alike.
void apply_var_action(std::map<std::string, VarEntry>& variables, const VarAction& action, std::uint64_t watermark) {
  std::visit(
      Overloaded{
          [&](const VarAction::Bind& a) {
            variables.insert_or_assign(a.name, VarEntry{VarEntry::Region{true, a.from_tok, a.to_tok, false}});
          },
          [&](const VarAction::Rename& a) {
            const auto it = variables.find(a.from);
            if (it == variables.end()) return;
            // The entry is moved out before the erase destroys it, and the erase comes before the
            // insert, so renaming a name to itself keeps the entry.
            VarEntry entry = std::move(it->second);
            variables.erase(it);
            variables.insert_or_assign(a.to, std::move(entry));
          },
          [&](const VarAction::Forget& a) { variables.erase(a.name); },
          [&](const VarAction::SetValue& a) { variables.insert_or_assign(a.name, VarEntry{VarEntry::Value{a.content}}); },
          [&](const VarAction::AppendValue& a) {
            auto it = variables.find(a.name);
            // Null both for an unknown name and for an entry of another kind; either way the
            // append starts a new value.
            auto* value = it == variables.end() ? nullptr : std::get_if<VarEntry::Value>(&it->second.value);
            if (value == nullptr) {
              variables.insert_or_assign(a.name, VarEntry{VarEntry::Value{a.content}});
            } else {
              if (!value->text.empty()) value->text += "\n\n";
              value->text += a.content;
            }
          },
          [&](const VarAction::Open& a) { variables.insert_or_assign(a.name, VarEntry{VarEntry::Region{false, watermark, 0, false}}); },
          [&](const VarAction::CloseRegion& a) {
            // Stays empty when the name is unknown, is not a region or is already closed, and when
            // no region is open; the action then changes nothing.
            std::optional<std::uint64_t> from;
            if (a.name) {
              const auto it = variables.find(*a.name);
              const auto* region = it == variables.end() ? nullptr : std::get_if<VarEntry::Region>(&it->second.value);
              if (region != nullptr && !region->closed) from = region->start_tok;
            } else {
              for (const auto& [name, entry] : variables) {
                const auto* region = std::get_if<VarEntry::Region>(&entry.value);
                // With equal starts the first name is kept, which makes no difference: the close
                // below takes every open region from that start on.
                if (region != nullptr && !region->closed && (!from || region->start_tok > *from)) {
                  from = region->start_tok;
                }
              }
            }
            // Passing the start instead of the name closes nested regions too. With open regions
            // starting at 1, 3 and 0, closing the first at watermark 7 ends the first two at token
            // 6 and leaves the third open.
            if (from) close_regions_from(variables, *from, watermark);
          },
          [&](const VarAction::SetDerived& a) {
            variables.insert_or_assign(a.name, VarEntry{VarEntry::Derived{a.program, a.chain, a.scope}});
          },
      },
      action.value);
}

// Files one patch without checking its positions. Entries that bring their own text, and dividers,
// also keep the seq of their event.
void collect_patch(EditTables& t, const PatchAction& patch, std::uint64_t event_seq, std::uint64_t watermark) {
  using P = PatchAction;
  std::visit(Overloaded{
                 [&](const P::Hide& p) { t.hidden.insert(p.tok_seq); },
                 [&](const P::Replace& p) { t.replaced[p.tok_seq] = EditTables::Replaced{p.text, event_seq}; },
                 [&](const P::InsertBreak& p) { t.breaks.push_back({p.after_tok, p.kind}); },
                 [&](const P::Wrap& p) { t.wraps.push_back({p.from_tok, p.to_tok, p.block, true}); },
                 [&](const P::Unwrap& p) { t.wraps.push_back({p.from_tok, p.to_tok, p.block, false}); },
                 [&](const P::ReplaceSpan& p) {
                   t.span_replacements.push_back({p.text, p.from_tok, p.to_tok, event_seq});
                 },
                 [&](const P::ReplaceSpanRich& p) {
                   t.rich_replacements.push_back({p.parts, p.from_tok, p.to_tok, event_seq});
                 },
                 [&](const P::SetLink& p) {
                   // An empty address is stored as an entry without one, since links already in
                   // the table are not removed here.
                   t.links.push_back({p.from_tok, p.to_tok,
                                      p.url.empty() ? std::nullopt : std::optional<std::string>(p.url)});
                 },
                 [&](const P::Divider& p) { t.dividers.push_back({p.after_tok, event_seq}); },
                 // Clearing formats also clears links: one entry in each table.
                 [&](const P::ClearFormat& p) {
                   t.format_clears.push_back({p.from_tok, p.to_tok});
                   // Sharing the list with set links gives this entry an index after earlier links
                   // and before later ones.
                   t.links.push_back({p.from_tok, p.to_tok, std::nullopt});
                 },
                 [&](const P::MoveSpan& p) { t.moves.push_back({p.from_tok, p.to_tok, p.to}); },
                 [&](const P::InsertText& p) { t.inserts.push_back({p.at, p.text, event_seq, watermark}); },
             },
             patch.value);
}

template <typename Entry, typename Key>
void stable_sort_by(std::vector<Entry>& entries, Key key) {
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
}

// The sweep stops at the first span that starts beyond its position, so the start must be the
// leading key.
void sort_triples(std::vector<SpanTriple>& triples) {
  std::stable_sort(triples.begin(), triples.end(), [](const SpanTriple& a, const SpanTriple& b) {
    return a.start != b.start ? a.start < b.start : a.index < b.index;
  });
}

// Returns indices and leaves the entries in place, so an index still tells the arrival order.
template <typename Entry>
std::vector<std::size_t> order_by_start(const std::vector<Entry>& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].from_tok != entries[b].from_tok ? entries[a].from_tok < entries[b].from_tok : a < b;
  });
  return order;
}

}  // namespace

EditTables collect_edit_tables(const EventLogState& state) {
  EditTables t;
  for (const Event& event : state.live) {
    // An undone event leaves no trace, not even its watermark.
    if (!state.undone.contains(event.seq)) collect_event(t, event);
  }
  return t;
}

// Events must come in log order: replaced, block_closes and variables keep the latest write, and
// the list tables number their entries by arrival.
void collect_event(EditTables& t, const Event& event) {
  t.last_watermark = event.watermark;
  std::visit(Overloaded{
                 [&](const OpPayload& op) {
                   for (const PatchAction& patch : op.result_patch) collect_patch(t, patch, event.seq, event.watermark);
                 },
                 [&](const EventPayload::Marker& m) { t.variables.insert_or_assign(m.name, VarEntry{VarEntry::Point{m.at_tok}}); },
                 [&](const EventPayload::BlockOpen& b) { t.block_opens.push_back({b.id, b.block, event.watermark}); },
                 [&](const EventPayload::BlockClose& b) { t.block_closes[b.block_id] = event.watermark; },
                 [&](const EventPayload::Scratch& s) { t.scratched.insert(s.utterances.begin(), s.utterances.end()); },
                 [&](const VarAction& a) { apply_var_action(t.variables, a, event.watermark); },
                 [&](const FlowUpdate& f) { t.flows.push_back({event.watermark, f}); },
                 // Undo, redo and confirm never reach the live list.
                 [](const EventPayload::Undo&) {},
                 [](const EventPayload::Redo&) {},
                 [](const EventPayload::Confirm&) {},
             },
             event.payload.value);
}

// The indices in the result point into `t`, which stays unsorted, so they fit only the tables they
// were made from.
OrderedEdits order_edits(const EditTables& t) {
  OrderedEdits o;
  for (const auto& flow : t.flows) o.final_flow.apply(flow.update);
  for (const auto& [name, entry] : t.variables) {
    if (const auto* point = std::get_if<VarEntry::Point>(&entry.value)) o.markers.emplace(name, point->at_tok);
  }
  o.breaks = t.breaks;
  stable_sort_by(o.breaks, [](const EditTables::Break& b) { return b.after_tok; });
  o.dividers = t.dividers;
  stable_sort_by(o.dividers, [](const EditTables::Divider& d) { return d.after_tok; });

  // A block opened at 5 and closed at 9 covers tokens 5 to 8. A close at or below the opening
  // watermark yields neither a span nor an open block, and that check also keeps the subtraction
  // from wrapping at 0.
  for (std::size_t i = 0; i < t.block_opens.size(); ++i) {
    const auto& open = t.block_opens[i];
    const auto close = t.block_closes.find(open.block_id);
    if (close == t.block_closes.end()) {
      o.block_spans.push_back({open.watermark, kOpenEnded, i});
      o.open_blocks.push_back({open.block_id, open.kind, open.watermark});
    } else if (close->second > open.watermark) {
      // Closed before a word was spoken inside it, a block covers nothing, not the next word.
      o.block_spans.push_back({open.watermark, close->second - 1, i});
    }
  }
  // Wraps and unwraps share one table, so the index keeps their pushes and pops in arrival order.
  for (std::size_t i = 0; i < t.wraps.size(); ++i) o.wrap_spans.push_back({t.wraps[i].from_tok, t.wraps[i].to_tok, i});
  for (std::size_t i = 0; i < t.format_clears.size(); ++i) {
    o.clear_spans.push_back({t.format_clears[i].from_tok, t.format_clears[i].to_tok, i});
  }
  for (std::size_t i = 0; i < t.links.size(); ++i) o.link_spans.push_back({t.links[i].from_tok, t.links[i].to_tok, i});
  for (auto* triples : {&o.block_spans, &o.wrap_spans, &o.clear_spans, &o.link_spans}) sort_triples(*triples);

  o.span_replacement_order = order_by_start(t.span_replacements);
  o.rich_replacement_order = order_by_start(t.rich_replacements);
  return o;
}

void ActiveSpanSweep::sweep_to(std::uint64_t position) {
  const auto& spans = *spans_;
  while (cursor_ < spans.size() && spans[cursor_].start <= position) {
    const SpanTriple& span = spans[cursor_++];
    // The position may jump: going from 2 to 5 passes a span of 3 to 4 entirely. Spans that run
    // backwards are dropped here as well.
    if (span.end < position) continue;
    // Spans arrive by start but are kept by index. If index 1 starts at 3 and index 0 at 5, then
    // at 5 the second is inserted before the first.
    const auto at = std::lower_bound(active_.begin(), active_.end(), span.index,
                                     [](const Active& a, std::size_t index) { return a.index < index; });
    active_.insert(at, Active{span.end, span.index});
  }
  // Removes spans admitted by earlier calls that have ended since; a kOpenEnded span is never
  // below the position and stays.
  std::erase_if(active_, [&](const Active& a) { return a.end < position; });
}

}  // namespace quillon
