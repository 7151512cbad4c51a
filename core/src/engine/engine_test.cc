/*
 * Drives an in-memory Engine through its public fields and methods and checks the state left
 * behind. Typed, spoken and pushed words must reach the token list with the right times, utterance
 * ids and valid UTF-8, while appended events must lead to the right statuses, checkpoints and
 * undone sets. Clock, counters and log carry over from one step to the next, so the order of calls
 * inside a test matters. The last test leaves the engine out and feeds events straight to
 * event_log_apply.
 */
#include "engine/engine.h"
#include "model/words.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillon {
namespace {

EventPayload marker_event(std::string name, std::uint64_t at = 0) {
  return EventPayload{EventPayload::Marker{std::move(name), at}};
}

// Only function and tier are set; the other payload fields keep their defaults. The tests depend
// on the tier, because restore and pending_t3_seqs treat a pending op of tier 3 differently from
// one of tier 1.
EventPayload op(std::uint8_t tier) {
  OpPayload payload;
  payload.function = tier == 3 ? "polish" : "delete";
  payload.tier = tier;
  return EventPayload{std::move(payload)};
}

// Keeps the stored order, oldest first, so one comparison shows both which checkpoints were
// dropped and which remain.
std::vector<std::uint64_t> checkpoint_seqs(const Engine& engine) {
  std::vector<std::uint64_t> seqs;
  for (const auto& c : engine.checkpoints) seqs.push_back(c.seq);
  return seqs;
}

// Markers add no tokens, so the event count alone decides where checkpoints fall: on an empty log,
// `count` markers take seqs 0 to count - 1.
void append_markers(Engine& engine, int count) {
  for (int i = 0; i < count; ++i) engine.append_event(EventKind::Marker, marker_event("m"), std::nullopt, EventStatus::Applied);
}

TEST(Engine, NewEngineDefaults) {
  const Engine engine;
  EXPECT_EQ(engine.registry.surfaces().size(), 104u);
  ASSERT_EQ(engine.lists.size(), 1u);
  EXPECT_EQ(engine.lists.at("fillers").size(), 13u);
  EXPECT_EQ(engine.redact_text, "[redacted]");
  const PauseRules& rules = engine.pause_rules;
  // Fields and expected numbers are paired by position, so 700 belongs to utterance_gap_ms and
  // 2000 to paragraph_gap_ms. Other tests rely on these two defaults when they choose pauses.
  EXPECT_EQ((std::vector<std::uint64_t>{rules.wake_pause_ms, rules.close_pause_ms, rules.phrase_pause_ms,
                                        rules.utterance_gap_ms, rules.command_budget_ms, rules.split_join_ms,
                                        rules.paragraph_gap_ms}),
            (std::vector<std::uint64_t>{250, 600, 600, 700, 8000, 200, 2000}));
  EXPECT_TRUE(rules.strict_wake);
  EXPECT_TRUE(engine.tokens.empty() && engine.events.empty() && engine.checkpoints.empty());
  EXPECT_EQ(engine.builtins, BuiltinValues{});
}

TEST(Engine, TypedTextTiming) {
  struct Word { std::string text; std::uint64_t start, end, utterance; };
  struct Case {
    std::uint64_t clock, counter, gap;
    std::string text;
    std::vector<Word> words;
    std::uint64_t clock_after, counter_after;
  };
  // The first word starts at clock + paragraph gap + 500: 1000 + 2000 + 500 = 3500. Each word
  // lasts 300 ms and the next starts 120 ms after it, so "world" runs from 3920 to 4220, where the
  // clock stops. One call is one utterance however many words it has. Tabs, newlines, runs of
  // spaces, U+00A0 and U+2003 all separate words, and text made of separators alone moves neither
  // clock nor counter.
  const std::vector<Case> cases = {
      {1000, 0, 2000, "Hello world", {{"Hello", 3500, 3800, 0}, {"world", 3920, 4220, 0}}, 4220, 1},
      {0, 5, 1000, "\tone\u00a0two  three\n", {{"one", 1500, 1800, 5}, {"two", 1920, 2220, 5}, {"three", 2340, 2640, 5}},
       2640, 6},
      {700, 3, 2000, " \n\u2003", {}, 700, 3},
  };
  for (const Case& c : cases) {
    Engine engine;
    engine.clock_ms = c.clock;
    engine.utterance_counter = c.counter;
    engine.pause_rules.paragraph_gap_ms = c.gap;
    engine.push_typed_text(c.text);
    ASSERT_EQ(engine.tokens.size(), c.words.size()) << c.text;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      const Token& t = engine.tokens[i];
      EXPECT_EQ(t.text, c.words[i].text);
      EXPECT_EQ(t.seq, i);
      EXPECT_EQ(t.t_start_ms, c.words[i].start) << t.text;
      EXPECT_EQ(t.t_end_ms, c.words[i].end) << t.text;
      EXPECT_EQ(t.utterance_id, c.words[i].utterance) << t.text;
      EXPECT_EQ(t.kind, TokenKind::Speech);
      EXPECT_EQ(t.conf, 1.0f);
    }
    EXPECT_EQ(engine.clock_ms, c.clock_after) << c.text;
    EXPECT_EQ(engine.utterance_counter, c.counter_after) << c.text;
  }
}

// push_token stores what it is given: times may lie before the clock or repeat those of an earlier
// token, and neither clock nor utterance counter follows. Callers such as ingest_words have to
// advance both themselves.
TEST(Engine, PushTokenKeepsGivenTimesAndLeavesTheClock) {
  Engine engine;
  engine.clock_ms = 5000;
  engine.push_token("early", 100, 400, 9);
  EXPECT_EQ(engine.tokens[0].t_start_ms, 100u);
  EXPECT_EQ(engine.tokens[0].utterance_id, 9u);
  EXPECT_EQ(engine.clock_ms, 5000u);
  EXPECT_EQ(engine.utterance_counter, 0u);
  engine.push_token("again", 100, 400, 9);
  EXPECT_EQ(join_token_texts(engine.tokens), "early again");
  EXPECT_EQ(join_token_texts({}), "");
}

TEST(Engine, TimesStayStorableAsSignedSixtyFourBitIntegers) {
  constexpr std::uint64_t kMax = Engine::kMaxClockMs;
  ASSERT_EQ(kMax, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));

  // A negative duration read as unsigned is a pause of a day, not of 2^64 - 5000 ms, and still long.
  Engine engine;
  engine.ingest_words({{"before", 0}});
  engine.ingest_words({{"late", std::numeric_limits<std::uint64_t>::max() - 4999}, {"again", 120}});
  // "before" ends at 300. The huge pause is cut to kMaxPauseMs, and "again" then adds its own
  // pause of 120 and a length of 300. The cut pause still exceeds the paragraph gap, hence the
  // blank line in the formed text.
  EXPECT_EQ(engine.tokens[1].t_start_ms, 300 + Engine::kMaxPauseMs);
  EXPECT_EQ(engine.tokens[2].t_end_ms, 300 + Engine::kMaxPauseMs + 300 + 120 + 300);
  EXPECT_EQ(engine.formed_text(), "before\n\nlate again");

  // Near the end of its range the clock saturates: spoken words, typed words, given times.
  engine.clock_ms = kMax - 400;
  engine.ingest_words({{"one", 0}, {"two", Engine::kMaxPauseMs}});
  // The largest possible gap would wrap around if it were simply added to the clock, and the typed
  // words would then start near zero.
  engine.pause_rules.paragraph_gap_ms = std::numeric_limits<std::uint64_t>::max();
  engine.push_typed_text("three four");
  engine.push_token("five", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 0);
  // "one" still fits: it starts at kMax - 400 and its 300 ms end at kMax - 100. From "two" on,
  // start and end both stick at kMax, so these tokens have no length.
  EXPECT_EQ(engine.tokens[3].t_start_ms, kMax - 400);
  EXPECT_EQ(engine.tokens[3].t_end_ms, kMax - 100);
  for (std::size_t i = 4; i < engine.tokens.size(); ++i) {
    EXPECT_EQ(engine.tokens[i].t_start_ms, kMax) << engine.tokens[i].text;
    EXPECT_EQ(engine.tokens[i].t_end_ms, kMax) << engine.tokens[i].text;
  }
  EXPECT_EQ(engine.clock_ms, kMax);
}

TEST(Engine, WordsEnterAsValidUtf8) {
  Engine engine;
  engine.push_token("p\xff", 0, 300, 0);
  engine.push_typed_text("g\xc3h \xe2\x82");
  engine.ingest_words({{"c\xed\xa0\x80", 0}});
  // A bad byte inside a word becomes one U+FFFD, and so does the cut-off sequence e2 82. The
  // encoded surrogate ed a0 80 becomes three, one for each byte.
  EXPECT_EQ(join_token_texts(engine.tokens), "p\ufffd g\ufffdh \ufffd c\ufffd\ufffd\ufffd");

  // Command arguments from spoken words and from command texts are cleaned the same way.
  engine.ingest_words({{"quill", 1000}, {"replace", 100}, {"g\xc3h", 100}, {"with", 100}, {"k\xffl", 100}});
  engine.run_command("replace c\xed\xa0\x80 with m\xffn");
  EXPECT_EQ(engine.formed_text(), "p\ufffd k\ufffdl \ufffd m\ufffdn\ufffd\ufffd\ufffd");
  for (const Event& event : engine.events) {
    for (const auto& [name, value] : std::get<OpPayload>(event.payload.value).args) {
      std::visit(
          [&](const auto& v) {
            // Argument values are a variant, and only the alternatives with a `text` member can be
            // checked. Cleaning valid text changes nothing, so equality with the cleaned copy
            // proves that the stored text was valid.
            if constexpr (requires { v.text; }) {
              EXPECT_EQ(to_valid_utf8(v.text), v.text) << name;
            }
          },
          value.value);
    }
  }
}

TEST(Engine, RestoreSettlesPendingEventsAndContinuesCounters) {
  std::vector<Token> tokens(2);
  tokens[1].t_end_ms = 5000;
  tokens[1].utterance_id = 7;
  std::vector<Event> events;
  // On restore a pending tier 3 op becomes failed, while a pending op of another tier and a
  // pending marker become cancelled. Statuses that were already settled stay as they are.
  const std::vector<std::pair<EventPayload, EventStatus>> stored = {
      {op(3), EventStatus::Pending}, {op(1), EventStatus::Pending}, {marker_event("a"), EventStatus::Pending},
      {op(3), EventStatus::Applied}, {op(3), EventStatus::Cancelled}, {marker_event("b"), EventStatus::Failed},
  };
  for (const auto& [payload, status] : stored) {
    Event e;
    e.seq = events.size();
    e.kind = kind_of(payload);
    e.payload = payload;
    e.status = status;
    events.push_back(e);
  }
  // The copies keep seq 5, so the chain counter of 12 expected below follows the length of the
  // log; the last seq plus one would give 6.
  for (int i = 0; i < 6; ++i) events.push_back(events[5]);  // twelve events in all
  std::map<std::string, std::vector<Call>> macros = {{"cleanup", {Call{"trim_fillers", {}}}}};

  const Engine engine = Engine::restore(tokens, events, macros);
  const std::vector<EventStatus> expected = {EventStatus::Failed,    EventStatus::Cancelled, EventStatus::Cancelled,
                                             EventStatus::Applied,   EventStatus::Cancelled, EventStatus::Failed};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(engine.events[i].status, expected[i]) << i;
  EXPECT_EQ(engine.clock_ms, 5000u);
  // The highest stored utterance id is 7, so new words continue at 8 and cannot join an old
  // utterance. With no tokens at all the counter starts at 0, not 1.
  EXPECT_EQ(engine.utterance_counter, 8u);
  EXPECT_EQ(engine.chain_counter, 12u);
  EXPECT_EQ(engine.user_macros, macros);
  EXPECT_TRUE(engine.checkpoints.empty() && engine.pending_confirm.empty());

  const Engine empty = Engine::restore({}, {}, {});
  EXPECT_EQ(empty.clock_ms, 0u);
  EXPECT_EQ(empty.utterance_counter, 0u);
  EXPECT_EQ(empty.chain_counter, 0u);
}

TEST(Engine, CheckpointsEveryFiftiethEventKeepingEight) {
  struct Case { int events; std::vector<std::uint64_t> seqs; };
  // Seqs start at 0, so the 50th event has seq 49 and 49 events give no checkpoint. 450 events
  // reach nine checkpoints; the oldest, 49, is dropped to keep eight.
  for (const Case& c : {Case{49, {}}, Case{50, {49}}, Case{100, {49, 99}},
                        Case{450, {99, 149, 199, 249, 299, 349, 399, 449}}}) {
    Engine engine;
    append_markers(engine, c.events);
    EXPECT_EQ(checkpoint_seqs(engine), c.seqs) << c.events;
  }

  Engine engine;
  append_markers(engine, 150);
  engine.push_token("word", 0, 300, 0);
  // This is event 150. Its lowest target is 120, so the checkpoint at 149 no longer holds and
  // goes, while 49 and 99 lie before the change and stay. The order of the targets does not
  // matter.
  engine.append_event(EventKind::Undo, EventPayload{EventPayload::Undo{{130, 120}}}, std::nullopt, EventStatus::Applied);
  EXPECT_EQ(checkpoint_seqs(engine), (std::vector<std::uint64_t>{49, 99}));
  // The watermark matches the one token pushed before the undo.
  EXPECT_EQ(engine.events.back().watermark, 1u);
  // An empty redo changes nothing; the 200th event takes the checkpoint of the whole log.
  engine.append_event(EventKind::Redo, EventPayload{EventPayload::Redo{}}, std::nullopt, EventStatus::Pending);
  append_markers(engine, 48);
  EXPECT_EQ(checkpoint_seqs(engine), (std::vector<std::uint64_t>{49, 99, 199}));
  EXPECT_EQ(engine.checkpoints.back().state.undone, (std::set<std::uint64_t>{120, 130}));
  // 150 markers plus 48 make 198. Undone events still count as live and are told apart by
  // `undone`; the undo and redo events are not in the list.
  EXPECT_EQ(engine.checkpoints.back().state.live.size(), 198u);

  // The lowest seq counts here too: 60 removes the checkpoints at 99 and 199, although 150 is
  // named first. Event 60 was already applied, and its status is overwritten all the same.
  engine.cancel_pending({150, 60}, EventStatus::Cancelled);
  EXPECT_EQ(checkpoint_seqs(engine), (std::vector<std::uint64_t>{49}));
  EXPECT_EQ(engine.events[60].status, EventStatus::Cancelled);
}

TEST(Engine, PendingLanguageModelSteps) {
  Engine engine;
  for (const auto& [payload, status] : std::vector<std::pair<EventPayload, EventStatus>>{
           {op(3), EventStatus::Pending}, {op(1), EventStatus::Pending}, {op(3), EventStatus::Applied},
           {op(3), EventStatus::Pending}, {op(3), EventStatus::Pending}, {marker_event("m"), EventStatus::Pending}}) {
    engine.append_event(kind_of(payload), payload, std::nullopt, status);
  }
  // Event 3 is a pending tier 3 op like 0 and 4, but it waits for the user's confirmation and so
  // must not be reported as ready. Event 1 fails on tier, 2 on status, and 5 is no op.
  engine.pending_confirm = {3};
  EXPECT_EQ(engine.pending_t3_seqs(), (std::vector<std::uint64_t>{0, 4}));
}

TEST(Engine, CloneIsIndependentAndContinuesNumbering) {
  Engine engine;
  engine.push_typed_text("one two");
  // Fifty events give the original a checkpoint, so the empty list in the clone shows that
  // checkpoints are left behind and not merely absent.
  append_markers(engine, 50);
  engine.plan_id = "plan-preview-1";
  engine.catalogue_cache = std::make_pair(7u, std::string("[]"));
  engine.chain_counter = 4;
  engine.pending_confirm = {3};
  engine.builtins.clipboard = "https://example.org";
  engine.lens_original_formed = "Dear Sam,\n\nthanks";

  Engine copy = engine.clone();
  EXPECT_EQ(copy.lens_original_formed, engine.lens_original_formed);
  EXPECT_TRUE(copy.checkpoints.empty());
  // The plan id and the catalogue cache stay with the original, whereas document state, counters,
  // waiting confirmations and builtins go along.
  EXPECT_FALSE(copy.plan_id);
  EXPECT_FALSE(copy.catalogue_cache);
  EXPECT_EQ(copy.chain_counter, 4u);
  EXPECT_EQ(copy.pending_confirm, engine.pending_confirm);
  EXPECT_EQ(copy.builtins, engine.builtins);
  EXPECT_EQ(copy.tokens, engine.tokens);
  EXPECT_EQ(copy.events, engine.events);

  copy.push_typed_text("three");
  copy.append_event(EventKind::Marker, marker_event("x"), std::nullopt, EventStatus::Applied);
  // Clearing a list in the clone would also empty the original's if the two shared storage.
  copy.lists.at("fillers").clear();
  EXPECT_EQ(engine.tokens.size(), 2u);
  EXPECT_EQ(engine.events.size(), 50u);
  EXPECT_EQ(engine.lists.at("fillers").size(), 13u);
}

TEST(EventLog, ApplyKeepsLiveContentAndUndoneSeqs) {
  EventLogState state;
  auto event = [](std::uint64_t seq, EventPayload payload, EventStatus status = EventStatus::Applied) {
    Event e;
    e.seq = seq;
    // The kind has to be read before the payload is moved from on the next line.
    e.kind = kind_of(payload);
    e.payload = std::move(payload);
    e.status = status;
    return e;
  };
  event_log_apply(state, event(0, marker_event("a")));
  event_log_apply(state, event(1, op(3), EventStatus::Pending));
  const EventLogState before = [&] {
    EventLogState s = state;
    // Control events change neither live content nor, after the matching redo, the undone set, but
    // they still advance last_seq. The expected state is therefore the earlier one with last_seq
    // raised to 4.
    s.last_seq = 4;
    return s;
  }();
  event_log_apply(state, event(2, EventPayload{EventPayload::Undo{{0}}}));
  // Confirming event 1 does not make it live: it was pending when applied to the state, and the
  // log state does not go back to it.
  event_log_apply(state, event(3, EventPayload{EventPayload::Confirm{1}}));
  EXPECT_EQ(state.undone, (std::set<std::uint64_t>{0}));
  event_log_apply(state, event(4, EventPayload{EventPayload::Redo{{0}}}));
  EXPECT_EQ(state, before);  // a redo of the same targets restores the state before the undo
  ASSERT_EQ(state.live.size(), 1u);  // the pending op and the control events are not live
  EXPECT_EQ(state.live[0].seq, 0u);
}

}  // namespace
}  // namespace quillon
