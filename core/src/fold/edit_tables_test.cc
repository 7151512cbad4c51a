/*
 * Checks the replay, the ordering and the span sweep. The Log builder chains calls that append
 * events, and the small helpers after it build actions and expected entries. The first three tests
 * collect such a log and compare the tables or ordered edits with written-out results; the last
 * compares the sweep with a direct scan over random spans.
 */
#include "fold/edit_tables.h"

#include <gtest/gtest.h>

#include <random>

namespace quillon {
namespace {

// Builds a live log: each event gets the next seq and the watermark given.
class Log {
 public:
  Log& add(EventPayload payload, std::uint64_t watermark = 0) {
    Event e;
    // The first event gets seq 0; the calls to undo and the event_seq checks below count from
    // there.
    e.seq = state_.live.size() + skipped_;
    // The kind has to be read before the payload is moved away.
    e.kind = kind_of(payload);
    e.payload = std::move(payload);
    e.watermark = watermark;
    state_.live.push_back(std::move(e));
    return *this;
  }
  // Takes a SetValue without its VarAction wrapper, which keeps the table of cases short.
  Log& var(VarAction::SetValue a, std::uint64_t w = 0) { return add(EventPayload{VarAction{std::move(a)}}, w); }
  Log& var(VarAction action, std::uint64_t w = 0) { return add(EventPayload{std::move(action)}, w); }
  // Packs all the patches into one op event, so they share a seq and a watermark.
  Log& patches(std::vector<PatchAction> patches, std::uint64_t w = 0) {
    OpPayload op;
    op.function = "test";
    op.result_patch = std::move(patches);
    return add(EventPayload{std::move(op)}, w);
  }
  // The event stays in the live list, so the replay itself has to skip it.
  Log& undo(std::uint64_t seq) {
    state_.undone.insert(seq);
    return *this;
  }
  const EventLogState& state() const { return state_; }

 private:
  EventLogState state_;
  std::uint64_t skipped_ = 0;
};

VarAction open(std::string name) { return VarAction{VarAction::Open{std::move(name)}}; }
// Without a name, this closes the open region with the greatest start.
VarAction close(std::optional<std::string> name = std::nullopt) { return VarAction{VarAction::CloseRegion{std::move(name)}}; }
// The defaults match what an open action stores. Equality compares the end and the empty flag even
// while a region is open, so they must agree there too.
VarEntry region(bool closed, std::uint64_t start, std::uint64_t end = 0, bool empty = false) {
  return VarEntry{VarEntry::Region{closed, start, end, empty}};
}
VarEntry value(std::string text) { return VarEntry{VarEntry::Value{std::move(text)}}; }
VarEntry point(std::uint64_t at) { return VarEntry{VarEntry::Point{at}}; }
EventPayload marker(std::string name, std::uint64_t at) { return EventPayload{EventPayload::Marker{std::move(name), at}}; }

// Each row compares the whole variable map, so a leftover entry fails as surely as a wrong one.
TEST(EditTables, VariableActions) {
  using Vars = std::map<std::string, VarEntry>;
  struct Case { std::string what; Log log; Vars expected; };
  // A region ends one token before the closing watermark: opened at 3 and closed at 6, it covers 3
  // to 5. In the row that closes "a" by name, "c" stays open although its event came last, because
  // it starts at 0, before "a". A region opened and closed at 4 gets end 3 and the empty flag.
  const std::vector<Case> cases = {
      {"append joins with a blank line",
       Log().var(VarAction::SetValue{"v", "one"}).var(VarAction{VarAction::AppendValue{"v", "two"}}),
       {{"v", value("one\n\ntwo")}}},
      {"append to an empty value adds no blank line",
       Log().var(VarAction::SetValue{"v", ""}).var(VarAction{VarAction::AppendValue{"v", "two"}}),
       {{"v", value("two")}}},
      {"append to a marker replaces it", Log().add(marker("v", 3)).var(VarAction{VarAction::AppendValue{"v", "x"}}),
       {{"v", value("x")}}},
      {"a later marker replaces a value", Log().var(VarAction::SetValue{"v", "x"}).add(marker("v", 4)), {{"v", point(4)}}},
      {"rename moves the entry over an existing name",
       Log().var(VarAction::SetValue{"a", "x"}).var(VarAction::SetValue{"b", "y"}).var(VarAction{VarAction::Rename{"a", "b"}}),
       {{"b", value("x")}}},
      {"rename of an unknown name", Log().var(VarAction::SetValue{"b", "y"}).var(VarAction{VarAction::Rename{"a", "b"}}),
       {{"b", value("y")}}},
      {"forget", Log().var(VarAction::SetValue{"a", "x"}).var(VarAction{VarAction::Forget{"a"}}), {}},
      {"bind", Log().var(VarAction{VarAction::Bind{"r", 2, 5}}), {{"r", region(true, 2, 5)}}},
      {"close without a name closes the newest",
       Log().var(open("a"), 1).var(open("b"), 3).var(close(), 6), {{"a", region(false, 1)}, {"b", region(true, 3, 5)}}},
      {"opens at one position close together",
       Log().var(open("a"), 2).var(open("b"), 2).var(close(), 4), {{"a", region(true, 2, 3)}, {"b", region(true, 2, 3)}}},
      {"close by name takes later regions along",
       Log().var(open("a"), 1).var(open("b"), 3).var(open("c"), 0).var(close("a"), 7),
       {{"a", region(true, 1, 6)}, {"b", region(true, 3, 6)}, {"c", region(false, 0)}}},
      {"close by name of a value or closed region changes nothing",
       Log().var(VarAction::SetValue{"v", "x"}).var(open("a"), 1).var(close("a"), 2).var(open("b"), 3)
           .var(close("a"), 5).var(close("v"), 5),
       {{"a", region(true, 1, 1)}, {"b", region(false, 3)}, {"v", value("x")}}},
      {"closed before any word spoken in it: empty",
       Log().var(open("a"), 0).var(close(), 0).var(open("b"), 4).var(close("b"), 4),
       {{"a", region(true, 0, 0, true)}, {"b", region(true, 4, 3, true)}}},
      {"an undone event is skipped", Log().var(VarAction::SetValue{"v", "x"}).var(VarAction{VarAction::Forget{"v"}}).undo(1),
       {{"v", value("x")}}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_edit_tables(c.log.state()).variables, c.expected) << c.what;
}

TEST(EditTables, PatchesFillTheirTables) {
  Log log;
  // The three ops get seqs 0, 1 and 2, and only the second has a watermark other than 0.
  log.patches({PatchAction{PatchAction::Replace{4, "first"}}, PatchAction{PatchAction::Hide{1}}})
      .patches({PatchAction{PatchAction::Replace{4, "second"}}, PatchAction{PatchAction::SetLink{0, 9, "https://a.example"}},
                PatchAction{PatchAction::SetLink{3, 4, ""}}, PatchAction{PatchAction::ClearFormat{6, 7}},
                PatchAction{PatchAction::Divider{5}}, PatchAction{PatchAction::InsertBreak{BreakKind::Line, 2}},
                PatchAction{PatchAction::InsertBreak{BreakKind::Para, 2}}, PatchAction{PatchAction::Divider{1}}},
               8)
      .patches({PatchAction{PatchAction::Hide{7}}})
      .undo(2);
  const EditTables t = collect_edit_tables(log.state());
  EXPECT_EQ(t.replaced.at(4).text, "second");  // the later replace wins
  EXPECT_EQ(t.replaced.at(4).event_seq, 1u);
  EXPECT_EQ(t.hidden, (std::unordered_set<std::uint64_t>{1}));  // the undone op's hide never lands
  // Two entries come from the set links and the third from the format clear. The assertion guards
  // the indexing below it.
  ASSERT_EQ(t.links.size(), 3u);
  EXPECT_EQ(t.links[1].url, std::nullopt);  // an empty address removes the link
  EXPECT_EQ(t.links[2].url, std::nullopt);  // clearing formats clears links too
  EXPECT_EQ(t.format_clears.size(), 1u);
  // The undone op came last with watermark 0, so 8 shows that it did not count here either.
  EXPECT_EQ(t.last_watermark, 8u);

  const OrderedEdits o = order_edits(t);
  ASSERT_EQ(o.breaks.size(), 2u);
  EXPECT_EQ(o.breaks[0].kind, BreakKind::Line);  // equal positions keep arrival order
  ASSERT_EQ(o.dividers.size(), 2u);
  // The dividers arrived at 5 and then 1, so this one was moved to the front.
  EXPECT_EQ(o.dividers[0].after_tok, 1u);
  EXPECT_EQ(o.link_spans, (std::vector<SpanTriple>{{0, 9, 0}, {3, 4, 1}, {6, 7, 2}}));
}

TEST(EditTables, BlocksFlowsMarkersAndReplacementOrder) {
  Log log;
  // The three opens take indices 0, 1 and 2 in block_opens, and the expected spans below refer to
  // them by those numbers.
  log.add(EventPayload{EventPayload::BlockOpen{BlockKind::heading(2), "blk-0"}}, 0)
      .add(EventPayload{EventPayload::BlockClose{"blk-0"}}, 0)
      .add(EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::Quote), "blk-2"}}, 3)
      .add(EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::List), "blk-3"}}, 5)
      .add(EventPayload{EventPayload::BlockClose{"blk-3"}}, 6)
      .add(EventPayload{EventPayload::BlockClose{"blk-3"}}, 9)
      .add(EventPayload{FlowUpdate{std::nullopt, std::nullopt, NumberMode::Digits}}, 2)
      .add(EventPayload{FlowUpdate{BreakMode::Spoken, true, std::nullopt}}, 4)
      .add(EventPayload{FlowUpdate{std::nullopt, std::nullopt, NumberMode::Spoken}}, 6)
      .add(marker("b", 2))
      .add(marker("a", 1))
      .var(VarAction::SetValue{"c", "x"})
      .add(EventPayload{EventPayload::Scratch{{3, 4}}})
      .patches({PatchAction{PatchAction::ReplaceSpan{5, 6, "late"}}, PatchAction{PatchAction::ReplaceSpan{2, 3, "x"}}})
      .patches({PatchAction{PatchAction::ReplaceSpan{2, 9, "later"}}});
  const EditTables t = collect_edit_tables(log.state());
  EXPECT_EQ(t.scratched, (std::unordered_set<std::uint64_t>{3, 4}));
  const OrderedEdits o = order_edits(t);
  // The second update leaves numbers at digits, and the third sets only numbers, so breaks and
  // literal survive from the second.
  EXPECT_EQ(o.final_flow, (FlowState{BreakMode::Spoken, true, NumberMode::Spoken}));
  // "c" holds a value, so it is not listed among the markers.
  EXPECT_EQ(o.markers, (std::map<std::string, std::uint64_t>{{"a", 1}, {"b", 2}}));
  // blk-0, closed before any word, covers nothing; the later close of blk-3 wins; blk-2 never ends.
  EXPECT_EQ(o.block_spans, (std::vector<SpanTriple>{{3, kOpenEnded, 1}, {5, 8, 2}}));
  // A block that was closed is not open, even if it covered nothing, so blk-0 is missing here as
  // well as blk-3.
  ASSERT_EQ(o.open_blocks.size(), 1u);
  EXPECT_EQ(o.open_blocks[0], (OpenBlock{"blk-2", BlockKind(BlockKind::Quote), 3}));
  // The replacements start at 5, 2 and 2 in arrival order, counted across both ops; the two at 2
  // keep their order and the one at 5 goes last.
  EXPECT_EQ(o.span_replacement_order, (std::vector<std::size_t>{1, 2, 0}));
}

// The fixed seed makes every run use the same spans, so a failure can be repeated.
TEST(ActiveSpanSweep, MatchesBruteForceAtEveryPosition) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<SpanTriple> spans;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t start = rng() % 60;
      std::uint64_t end = rng() % 4 == 0 ? (rng() % 60) : start + rng() % 15;  // some run backwards
      if (rng() % 10 == 0) end = kOpenEnded;
      // The index is given before sorting, so it records arrival and not the sorted place.
      spans.push_back({start, end, static_cast<std::size_t>(i)});
    }
    // The sweep expects its list in this order, the same one order_edits gives its spans.
    std::stable_sort(spans.begin(), spans.end(), [](const SpanTriple& a, const SpanTriple& b) {
      return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    ActiveSpanSweep sweep(spans);
    // Steps of 1 to 3 let the position jump over short spans. Starts stay below 60 and finite ends
    // at or below 73, so the last positions can meet only open-ended spans.
    for (std::uint64_t p = 0; p < 80; p += 1 + rng() % 3) {
      sweep_active_spans(sweep, p);
      std::vector<ActiveSpanSweep::Active> expected;
      for (const auto& s : spans) {
        // A span that runs backwards fails this test at every position, so it needs no special
        // case.
        if (s.start <= p && p <= s.end) expected.push_back({s.end, s.index});
      }
      // Indices are unique within a round, so a plain sort gives one definite order.
      std::sort(expected.begin(), expected.end(),
                [](const auto& a, const auto& b) { return a.index < b.index; });
      // Compares ends as well as indices, and stops at the first mismatch.
      ASSERT_EQ(sweep.active(), expected) << "round " << round << " position " << p;
    }
  }
}

}  // namespace
}  // namespace quillon
