/*
 * Drives one IngestLoop by hand over a recording application and checks where each kind of ingest
 * item ends up. Most tests put the shared state into a given shape, pass items to the harness,
 * then read back engine tokens, window events, log lines and the calls noted by the fakes. The
 * harness also supplies the clock, the local time and the current listen id, so pauses, throttling
 * and a superseded listen can be staged exactly. State has to be set before the item is handled,
 * and the test's own lock on it released first, because the loop works on the same locked state.
 */
#include "ingest/ingest_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_testing/recording_outcome_handlers.h"
#include "app_testing/recording_pill_operations.h"
#include "app_testing/recording_region_operations.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Shows up in expected strings: "5/3" in a recorded pill call is this id followed by attempt 3.
constexpr ListenId kOwnId = 5;

SttWord word(std::string text, std::uint64_t start, std::uint64_t end) { return SttWord{std::move(text), start, end}; }

IngestItem words_item(std::vector<SttWord> words, std::optional<FallbackNotice> notice = std::nullopt) {
  return IngestItem{IngestItem::Words{std::move(notice), std::move(words)}};
}

// One ingest thread's loop over a recording application, driven item by item on the test thread.
struct IngestHarness {
  // A hidden main window is sent no events and an unanswered snapshot step ends the pill's
  // effects, so both are set up here and the tests about those cases undo them.
  IngestHarness() {
    fx.state->main_window_shown->store(true);
    pill.answer_snapshot(PostIngestSnapshot{R"({"kind":"doc"})", false, std::nullopt});
  }

  // The pointers and lambdas refer to this harness, so it must stay in place for as long as a loop
  // built from them. The lambdas read `now` and `own_reads` when called, which lets a test change
  // either between two items.
  IngestNeighbours neighbours() {
    IngestNeighbours n;
    n.pill = &pill;
    n.regions = &regions;
    n.outcomes = &outcomes;
    n.clipboard = &clipboard;
    // The id reads as the thread's own until `own_reads` reads have been made, then as a newer one.
    n.current_listen_id = [this] { return reads++ < own_reads ? kOwnId : kOwnId + 1; };
    // The title is a view, so it is stored as a string of its own and can be compared after the
    // call has ended.
    n.update_tray_status = [this](const Application&, std::string_view title) { titles.emplace_back(title); };
    n.send_hotkey = [this](HotkeyCommand command) {
      hotkeys.push_back(command.code);
      return true;
    };
    n.log = [this](std::string_view line) { lines.emplace_back(line); };
    n.clock = [this] { return now; };
    // Years count from 1900 and months from 0, so this is 7 March 2025, 09:05, whatever the
    // machine's clock or time zone.
    n.local_time = [] {
      std::tm tm{};
      tm.tm_year = 125, tm.tm_mon = 2, tm.tm_mday = 7, tm.tm_hour = 9, tm.tm_min = 5;
      return tm;
    };
    return n;
  }

  // Built on first use, so a test can first set up the state, or put a loop with other neighbours
  // into `loop_` itself.
  IngestLoop& loop() {
    if (!loop_) loop_.emplace(*fx.app, kOwnId, neighbours());
    return *loop_;
  }
  // A true answer means the thread would go on to its next item. Tests that expect the loop to end
  // call `loop().handle` directly.
  void handle(const IngestItem& item) { EXPECT_TRUE(loop().handle(item)); }

  // A pill take in `phase` with an engine (or none), attempt 3, served by the ingest thread.
  void take(PillPhase phase, bool with_engine = true) {
    // The flag and the phase are separate pieces of state and the loop looks at both: an idle
    // phase with this flag still set counts as no take.
    fx.state->pill_listening->store(true);
    auto pill_state = fx.state->pill->lock();
    pill_state->phase = phase;
    pill_state->attempt = 3;
    // A second call keeps the existing take with its hint flag, fallbacks and boundary, and
    // changes just the phase and attempt.
    if (!pill_state->take) pill_state->take.emplace();
    // Replaces any engine with an empty one. Passing false leaves an existing engine in place, so
    // a test that needs it gone after an earlier take has to reset it.
    if (with_engine) pill_state->take->engine.emplace();
  }

  std::vector<std::string> pill_events() const {
    std::vector<std::string> out;
    for (const auto& sent : fx.windows.sent_named("pill")) out.push_back(sent.payload_json);
    return out;
  }

  test::AppFixture fx;
  test::RecordingPillOperations pill;
  test::RecordingRegionOperations regions;
  test::RecordingOutcomeHandlers outcomes;
  test::FixedClipboard clipboard{"clipped"};
  // Counts the reads of the current id; with `own_reads` it picks the exact check at which the
  // thread turns stale. The default maximum keeps it current throughout.
  std::uint64_t reads = 0;
  std::uint64_t own_reads = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::string> titles;
  std::vector<HotkeyCode> hotkeys;
  std::vector<std::string> lines;
  Clock::time_point now{};
  // Declared last so that it is destroyed first, while the fakes and the application it refers to
  // still exist.
  std::optional<IngestLoop> loop_;
};

std::vector<std::string> token_texts(const Engine& engine) {
  std::vector<std::string> out;
  for (const Token& token : engine.tokens) out.push_back(token.text);
  return out;
}

// ---- Words: where a batch goes.

TEST(IngestWords, BatchGoesWhereThePillPhaseSendsIt) {
  // The destinations differ in parsing too: the session and the tap pill run commands, while a
  // verbatim pill keeps command words as text.
  enum class Dest { Session, PillParsed, PillVerbatim, Dropped };
  struct Case {
    const char* name;
    bool pill_listening;
    PillPhase phase;
    bool engine;
    Dest dest;
  };
  // A missing engine alone does not decide the outcome. While finishing, the words are dropped,
  // since the take is being torn down; in the open or hold phase they fall back to the session.
  const Case cases[] = {
      {"no take", false, PillPhase::Idle, false, Dest::Session},
      {"take gone idle", true, PillPhase::Idle, true, Dest::Session},
      {"tap pill", true, PillPhase::Open, true, Dest::PillParsed},
      {"pressed", true, PillPhase::Pressed, true, Dest::PillVerbatim},
      {"hold", true, PillPhase::Hold, true, Dest::PillVerbatim},
      {"finishing with engine", true, PillPhase::Finishing, true, Dest::PillVerbatim},
      {"finishing, engine taken", true, PillPhase::Finishing, false, Dest::Dropped},
      {"open, engine lost", true, PillPhase::Open, false, Dest::Session},
      {"hold, engine lost", true, PillPhase::Hold, false, Dest::Session},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IngestHarness h;
    if (c.pill_listening) h.take(c.phase, c.engine);
    // "quill new line" runs as a command only where words are parsed.
    h.handle(words_item({word("hello", 0, 200), word("quill", 500, 700), word("new", 800, 900),
                         word("line", 950, 1100)}));

    const auto session_tokens = token_texts(*h.fx.state->session->lock());
    const auto pill_state = h.fx.state->pill->lock();
    const std::vector<std::string> pill_tokens = pill_state->take && pill_state->take->engine
                                                     ? token_texts(*pill_state->take->engine)
                                                     : std::vector<std::string>{};
    const std::vector<std::string> all = {"hello", "quill", "new", "line"};
    switch (c.dest) {
      case Dest::Session:
        // "quill new line" was run as a command and left no token of its own, so "hello" is the
        // single one.
        EXPECT_EQ(session_tokens, std::vector<std::string>{"hello"});
        // Matters for the rows that start with the flag set: falling back to the session also
        // clears it, so the pill no longer counts as listening.
        EXPECT_FALSE(h.fx.state->pill_listening->load());
        EXPECT_EQ(h.outcomes.calls(), (std::vector<std::string>{"telemetry 1", "t3_wave 1", "side_effects 1"}));
        // The heard event carries the batch as spoken, command words included, even though the
        // session keeps one token.
        EXPECT_EQ(h.fx.windows.sent_named("heard").at(0).payload_json, R"("hello quill new line")");
        break;
      case Dest::PillParsed:
        EXPECT_EQ(pill_tokens, std::vector<std::string>{"hello"});
        EXPECT_TRUE(session_tokens.empty());
        EXPECT_EQ(h.pill.delivered().size(), 1u);
        EXPECT_EQ(h.pill.calls().at(0), "emit_post_ingest_snapshot 5/3");
        break;
      case Dest::PillVerbatim:
        EXPECT_EQ(pill_tokens, all);
        EXPECT_TRUE(session_tokens.empty());
        // Held words get the snapshot step but no notices, as no command ran that could have
        // produced one.
        EXPECT_TRUE(h.pill.delivered().empty());
        break;
      case Dest::Dropped:
        EXPECT_TRUE(session_tokens.empty());
        // The line gives the reason and not the words, which must stay out of the log.
        EXPECT_EQ(h.lines, std::vector<std::string>{"stt: words during pill teardown dropped (closing)"});
        EXPECT_TRUE(h.pill.calls().empty());
        break;
    }
    // The main window hears session batches alone; words meant for the pill, or dropped, must not
    // show up there.
    if (c.dest != Dest::Session) {
      EXPECT_TRUE(h.fx.windows.sent_named("heard").empty());
    }
  }
}

// Held words skip the parser, so the loop itself has to place them on the engine's clock. This
// checks that the speech times are turned into pauses between tokens instead of being copied.
TEST(IngestWords, HoldWordsGetTheEngineClockAndUtteranceIds) {
  IngestHarness h;
  h.take(PillPhase::Hold);
  {
    // The braces end this lock before `handle`, which needs the pill state itself.
    auto pill_state = h.fx.state->pill->lock();
    pill_state->take->engine->clock_ms = 1000;
    pill_state->take->engine->utterance_counter = 4;
    pill_state->take->engine->pause_rules.utterance_gap_ms = 300;
    pill_state->take->last_boundary = 0;
  }
  // Pauses: 2000 since the take's boundary (the first word), 100, then 700 capped at 400.
  h.handle(words_item({word("one", 2000, 2100), word("two", 2200, 2300), word("three", 3000, 3100)}));

  auto pill_state = h.fx.state->pill->lock();
  const Engine& engine = *pill_state->take->engine;
  struct Expected {
    std::uint64_t start, end, utterance;
  };
  // The clock starts at 1000 and the first pause of 2000 counts in full, giving 3000. Each token
  // then lasts 300, however long the word took to say: 3000 to 3300, plus 100 is 3400 to 3700,
  // plus the capped 400 is 4100 to 4400. The first word takes the counter's value 4, the pause of
  // 100 is below the gap of 300 and stays in 4, and the last pause reaches it and opens 5.
  const Expected expected[] = {{3000, 3300, 4}, {3400, 3700, 4}, {4100, 4400, 5}};
  ASSERT_EQ(engine.tokens.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(engine.tokens[i].t_start_ms, expected[i].start) << i;
    EXPECT_EQ(engine.tokens[i].t_end_ms, expected[i].end) << i;
    EXPECT_EQ(engine.tokens[i].utterance_id, expected[i].utterance) << i;
  }
  // The clock is left at the end of the last token, so the next batch continues from there.
  EXPECT_EQ(engine.clock_ms, 4400u);
  // One past the last id used, so the next batch cannot join utterance 5.
  EXPECT_EQ(engine.utterance_counter, 6u);
}

TEST(IngestWords, CommandWordDuringAHoldHintsOncePerTake) {
  IngestHarness h;
  h.take(PillPhase::Hold);
  const std::string hint =
      "{\"kind\":\"hint\",\"message\":\"heard \u201cquill\u201d \u2014 commands run in the TAP pill; hold inserts "
      "your words verbatim\"}";
  // Capitals and the trailing comma must not hide the command word, so "Quill," already triggers
  // the hint.
  h.handle(words_item({word("Quill,", 0, 200), word("hello", 300, 500)}));
  h.handle(words_item({word("quill", 900, 1100)}));

  // The hint follows the snapshot of its own batch. The second "quill" brings a snapshot alone,
  // because the take remembers that the hint was shown.
  EXPECT_EQ(h.pill_events(), (std::vector<std::string>{R"({"kind":"doc"})", hint, R"({"kind":"doc"})"}));
  EXPECT_EQ(h.lines, std::vector<std::string>{"pill_hold_wake_hint_shown"});
  EXPECT_TRUE(h.fx.state->pill->lock()->take->hold_hint_shown);
}

TEST(IngestWords, FallbackNoticeFillsTheTakeRecord) {
  IngestHarness h;
  h.take(PillPhase::Open);
  h.handle(words_item({word("hi", 0, 100)}, FallbackNotice{1, 2, "whisper-base", "socket closed"}));
  // This notice adds its engine label and nothing else: its 9 does not replace the recorded 2, and
  // its missing reason does not clear "socket closed".
  h.handle(words_item({word("there", 200, 300)}, FallbackNotice{0, 9, "parakeet", std::nullopt}));

  const TakeFallbacks record = h.fx.state->pill->lock()->take->fallbacks;
  EXPECT_EQ(record.engine_labels, (std::set<std::string>{"parakeet", "whisper-base"}));
  EXPECT_EQ(record.number, 2u);
  EXPECT_EQ(record.reason, "socket closed");
}

// The snapshot answer decides what follows. Its flag asks for the nudge and its grace for a
// countdown; the events must come in the order document, nudge, grace.
TEST(IngestWords, SnapshotStepAsksForNudgeAndGrace) {
  IngestHarness h;
  h.take(PillPhase::Open);
  h.pill.answer_snapshot(PostIngestSnapshot{R"({"kind":"doc"})", true, PillGrace{7, 2}});
  h.handle(words_item({word("hello", 0, 100)}));

  EXPECT_EQ(h.pill_events(), (std::vector<std::string>{R"({"kind":"doc"})", R"({"kind":"nudge"})",
                                                       R"({"kind":"grace","seconds":2})"}));
  EXPECT_EQ(h.lines, std::vector<std::string>{"pill_nudge_shown"});
  // The autocommit gets both grace values, 7 and 2, while the pill event shows just the 2 seconds.
  // Notices are delivered before the autocommit starts.
  EXPECT_EQ(h.pill.calls(), (std::vector<std::string>{"emit_post_ingest_snapshot 5/3", "deliver_pill_notices 0 5/3",
                                                      "start_paragraph_autocommit 7 2"}));
}

TEST(IngestWords, TakeThatMovedOnGetsNoPostIngestEffects) {
  IngestHarness h;
  h.take(PillPhase::Hold);
  h.pill.answer_snapshot(std::nullopt);
  // During a hold this word would normally bring up the command hint. With no snapshot answered
  // the loop stops after that step, so not even the hint is sent.
  h.handle(words_item({word("quill", 0, 100)}));
  EXPECT_TRUE(h.pill_events().empty());
  EXPECT_EQ(h.pill.calls(), std::vector<std::string>{"emit_post_ingest_snapshot 5/3"});
}

TEST(IngestWords, SessionBatchRefreshesBuiltinValuesBeforeItRuns) {
  IngestHarness h;
  *h.fx.state->cap->lock() = "captured text";
  // Sets a format for the date alone, so the time below shows the default form: "%F" gives
  // 2025-03-07, and 09:05 becomes "9:05 AM".
  h.fx.state->settings->lock()->builtin_formats["today"] = "%F";
  h.handle(words_item({word("hello", 0, 100)}));
  {
    const BuiltinValues values = h.fx.state->session->lock()->builtins;
    EXPECT_EQ(values.date, "2025-03-07");
    EXPECT_EQ(values.time, "9:05 AM");
    EXPECT_EQ(values.capture, "captured text");
    EXPECT_EQ(values.commit, std::nullopt);
    EXPECT_EQ(values.clipboard, std::nullopt);
  }
  // Reading the clipboard is put off until a batch contains the word for it. "hello" causes no
  // read; "Clipboard", capital included, causes exactly one.
  EXPECT_EQ(h.clipboard.reads, 0);
  h.handle(words_item({word("Clipboard", 200, 300)}));
  EXPECT_EQ(h.clipboard.reads, 1);
  EXPECT_EQ(h.fx.state->session->lock()->builtins.clipboard, "clipped");
  EXPECT_FALSE(h.fx.windows.sent_named("doc").empty());
}

// Hiding the window stops the events, not the work: the word still has to reach the session, or
// dictation would be lost while the window is closed.
TEST(IngestWords, HiddenMainWindowHearsNothing) {
  IngestHarness h;
  h.fx.state->main_window_shown->store(false);
  h.handle(words_item({word("hello", 0, 100)}));
  h.handle(IngestItem{IngestItem::Partial{1, "hel"}});
  h.handle(IngestItem{IngestItem::Level{0.1f, true}});
  EXPECT_TRUE(h.fx.windows.sent_named("heard").empty());
  EXPECT_TRUE(h.fx.windows.sent_named("partial").empty());
  EXPECT_TRUE(h.fx.windows.sent_named("level").empty());
  EXPECT_EQ(token_texts(*h.fx.state->session->lock()), std::vector<std::string>{"hello"});
}

TEST(IngestWords, DictatedWordsNeverReachTheLog) {
  IngestHarness h;
  IngestNeighbours n = h.neighbours();
  // Tracing makes the loop log more, so the rule is checked where it is easiest to break.
  n.trace = true;
  // Has to come before the first `handle`, which would otherwise build a loop without tracing.
  h.loop_.emplace(*h.fx.app, kOwnId, n);
  h.handle(words_item({word("confidential", 0, 100)}));
  h.handle(IngestItem{IngestItem::Partial{0, "confidential"}});
  // The same word now goes down the pill's paths: first a held batch that also triggers the hint,
  // then a batch dropped during teardown.
  h.take(PillPhase::Hold);
  h.handle(words_item({word("quill", 200, 300), word("confidential", 400, 500)}));
  h.take(PillPhase::Finishing, false);
  // `take` with false does not remove the engine of the earlier hold, and with an engine present
  // the words would be ingested instead of dropped.
  h.fx.state->pill->lock()->take->engine.reset();
  h.handle(words_item({word("confidential", 600, 700)}));
  // Without any lines the loop below would pass while checking nothing.
  ASSERT_FALSE(h.lines.empty());
  for (const std::string& line : h.lines) EXPECT_EQ(line.find("confidential"), std::string::npos) << line;
}

// ---- Staleness: the id is checked on receipt and again under each destination lock.

TEST(IngestStale, EachCheckDropsWithItsLine) {
  struct Case {
    const char* name;
    // The reads come in a fixed order: on receipt, under the destination lock, after the pill
    // ingest, before the region write. With 2, for example, the first two checks pass and the
    // third one finds the newer id.
    std::uint64_t own_reads;  // reads answered with the thread's own id
    bool pill_take;
    IngestItem item;
    std::string line;
  };
  const Case cases[] = {
      {"receipt", 0, false, IngestItem{IngestItem::Boundary{10}},
       "stt: stale listen 5 superseded \u2014 consumer exits"},
      {"pill lock", 1, true, words_item({word("a", 0, 1)}),
       "stt: stale words dropped at pill ingest (listen 5 superseded)"},
      {"session lock", 1, false, words_item({word("a", 0, 1)}), "stt: stale words dropped at session ingest"},
      {"after pill ingest", 2, true, words_item({word("a", 0, 1)}),
       "stt: post-ingest effects skipped (listen superseded)"},
      {"region write", 3, true, words_item({word("a", 0, 1)}), "pill: region flush dropped (attempt superseded)"},
      {"boundary lock", 1, false, IngestItem{IngestItem::Boundary{10}}, "stt: stale boundary dropped"},
      {"flush answer", 1, true, IngestItem{IngestItem::FlushDone{{FlushOutcome::Landed{}}, 9}},
       "stt: stale FlushDone dropped (listen 5 superseded)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IngestHarness h;
    if (c.pill_take) h.take(PillPhase::Hold);
    h.own_reads = c.own_reads;
    // Staleness on receipt is what ends the loop. An item found stale at a later check is dropped
    // but still answers true, and the thread then stops at its next item.
    EXPECT_EQ(h.loop().handle(c.item), c.own_reads > 0);
    ASSERT_FALSE(h.lines.empty());
    EXPECT_EQ(h.lines.back(), c.line);
    // The pill engine is left out of these checks on purpose: in the last two pill word rows the
    // words were ingested before the id changed, and only the effects after that are skipped.
    EXPECT_TRUE(h.fx.state->session->lock()->tokens.empty());
    EXPECT_FALSE(h.fx.state->boundary->lock()->has_value());
    EXPECT_TRUE(h.regions.calls().empty());
  }
}

TEST(IngestStale, ThreadBodyEndsAtTheFirstStaleItemOrTheChannelEnd) {
  {
    IngestHarness h;
    auto [sender, receiver] = make_channel<IngestItem>();
    sender.send(IngestItem{IngestItem::Boundary{10}});
    sender.send(IngestItem{IngestItem::Boundary{20}});
    { auto gone = std::move(sender); }
    // Closing the channel does not discard what is queued. Both boundaries are handled before
    // `run` returns, so the later one, 20, stands.
    h.loop().run(receiver);
    EXPECT_EQ(*h.fx.state->boundary->lock(), 20u);
  }
  {
    IngestHarness h;
    // A boundary reads the id twice, on receipt and under its lock, so two own answers cover
    // exactly one boundary.
    h.own_reads = 2;  // the first boundary is handled, the second is stale on receipt
    auto [sender, receiver] = make_channel<IngestItem>();
    sender.send(IngestItem{IngestItem::Boundary{10}});
    sender.send(IngestItem{IngestItem::Boundary{20}});
    h.loop().run(receiver);  // returns with a sender still alive
    EXPECT_EQ(*h.fx.state->boundary->lock(), 10u);
    EXPECT_EQ(h.lines, std::vector<std::string>{"stt: stale listen 5 superseded \u2014 consumer exits"});
  }
}

// The sender counts a batch as work in progress until the ingest thread lets go of it: by then its
// words are in the engine, so a finish that waits for the count never loses them.
TEST(IngestWords, ABatchIsLetGoOnlyOnceItsWordsAreIngested) {
  IngestHarness h;
  // Stays empty until the batch is released, which tells "not yet released" apart from "released
  // with no tokens".
  std::optional<std::size_t> tokens_at_release;
  auto [sender, receiver] = make_channel<IngestItem>();
  IngestItem batch = words_item({word("last", 0, 200), word("words", 300, 500)});
  // The pointer serves as a release signal: its deleter runs when the last reference goes and
  // notes the token count at that moment. The address of the harness merely makes it non-null and
  // is not freed.
  std::get<IngestItem::Words>(batch.value).until_ingested = std::shared_ptr<const void>(
      &h, [&](const void*) { tokens_at_release = h.fx.state->session->lock()->tokens.size(); });
  // Moved and not copied: a batch left here would hold a reference of its own, and the release
  // would not happen inside `run`.
  sender.send(std::move(batch));
  { auto gone = std::move(sender); }
  EXPECT_FALSE(tokens_at_release.has_value()) << "queued, not yet ingested";
  h.loop().run(receiver);
  EXPECT_EQ(tokens_at_release, 2u);
}

TEST(IngestStale, SpawnedThreadTakesTheNextIdAndIsJoinedWithTheApplication) {
  test::AppFixture fx;
  // The id is shared by the whole process and keeps its value between tests, so the test compares
  // with the value found here instead of a fixed number.
  const ListenId before = listen_id().load();
  auto [sender, receiver] = make_channel<IngestItem>();
  EXPECT_EQ(spawn_ingest_thread(*fx.app, std::move(receiver)), before + 1);
  EXPECT_EQ(listen_id().load(), before + 1);
  EXPECT_EQ(fx.app->workers().size(), 1u);
  fx.app->join_workers();
  EXPECT_EQ(fx.app->workers().size(), 0u);
}

// ---- Partials and boundaries.

TEST(IngestPartial, FreshParagraphOnlyAfterTheGapSinceTheBoundary) {
  // A partial opens a fresh paragraph when both times are known and the start lies at least 2000
  // after the boundary: from 1000, a start at 3000 does and 2999 does not. A start of 500 lies
  // before that boundary and must not count as fresh, which a plain unsigned subtraction would get
  // wrong by wrapping round to a huge gap.
  struct Case {
    std::optional<std::uint64_t> boundary;
    std::optional<std::uint64_t> start;
    bool fresh;
  };
  // paragraph_gap_ms is 2000.
  const Case cases[] = {
      {std::nullopt, 9000, false}, {1000, std::nullopt, false}, {1000, 3000, true},
      {1000, 2999, false},         {1000, 500, false},          {0, 2000, true},
  };
  for (const Case& c : cases) {
    // The 99 merely labels a missing value in the failure message; the loop gets the empty
    // optional.
    SCOPED_TRACE(testing::Message() << c.boundary.value_or(99) << " " << c.start.value_or(99));
    IngestHarness h;
    *h.fx.state->boundary->lock() = c.boundary;
    h.handle(IngestItem{IngestItem::Partial{c.start, "so"}});
    const std::string fresh = c.fresh ? "true" : "false";
    EXPECT_EQ(h.fx.windows.sent_named("partial").at(0).payload_json, R"({"fresh_para":)" + fresh + R"(,"text":"so"})");
  }
}

TEST(IngestPartial, PillTakeGetsThePartialAsAPillEvent) {
  IngestHarness h;
  h.take(PillPhase::Hold);
  // An empty text is still sent on, and a missing start time simply means no fresh paragraph.
  h.handle(IngestItem{IngestItem::Partial{std::nullopt, ""}});
  EXPECT_EQ(h.pill_events(), std::vector<std::string>{R"({"fresh_para":false,"kind":"partial","text":""})"});
  EXPECT_TRUE(h.fx.windows.sent_named("partial").empty());
}

TEST(IngestBoundary, SetsTheSessionBoundaryAndThePillsDuringATake) {
  IngestHarness h;
  h.handle(IngestItem{IngestItem::Boundary{1200}});
  EXPECT_EQ(*h.fx.state->boundary->lock(), 1200u);
  // A boundary outside a take must not create one as a side effect.
  EXPECT_FALSE(h.fx.state->pill->lock()->take.has_value());
  h.take(PillPhase::Hold);
  h.handle(IngestItem{IngestItem::Boundary{3400}});
  EXPECT_EQ(*h.fx.state->boundary->lock(), 3400u);
  // The take keeps its own copy because the pause before its next word is measured from it.
  EXPECT_EQ(h.fx.state->pill->lock()->take->last_boundary, 3400u);
}

// ---- Flush answers.

TEST(IngestFlush, FlushDoneRouting) {
  // An answer acts when its id equals the take's pending flush and a finish is set. A foreign id
  // is logged if a finish is waiting, and otherwise passes without a trace.
  struct Case {
    const char* name;
    FlushOutcome outcome;
    FlushId flush;
    std::optional<FlushId> pending;
    std::optional<FinishKind> kind;
    bool landed;    // the engine holds more tokens than at summon
    bool finalize;  // what pill_finalize answers
    std::vector<std::string> calls;
    std::vector<HotkeyCode> hotkeys;
    std::vector<std::string> lines;
    std::vector<std::string> events;
  };
  const std::string dash = " \u2014 ";
  // In the recorded calls "3 9" is the attempt and the flush id. The teardown hotkey goes out when
  // `pill_finalize` answers true. A failure after new words landed commits them and shows a hint,
  // while a failure with nothing new reports to the pill and finalizes nothing.
  const Case cases[] = {
      {"landed", {FlushOutcome::Landed{}}, 9, 9, FinishKind::Commit, true, true, {"pill_finalize Commit 3 9"},
       {HotkeyCode::TeardownDone}, {}, {}},
      {"empty, stale finalize", {FlushOutcome::Empty{}}, 9, 9, FinishKind::Discard, false, false,
       {"pill_finalize Discard 3 9"}, {}, {}, {}},
      {"landed with note", {FlushOutcome::LandedWithNote{"cut short"}}, 9, 9, FinishKind::Commit, true, true,
       {"pill_backend_failed 3 9 [cut short] [cut short" + dash + "Super+Return inserts what landed, Esc discards]"},
       {}, {}, {}},
      {"failed, nothing landed", {FlushOutcome::Failed{"no audio"}}, 9, 9, FinishKind::Commit, false, true,
       {"pill_backend_failed 3 9 [no audio] [no audio" + dash + "dictate again, or press Esc to dismiss]"}, {}, {}, {}},
      {"failed, words landed", {FlushOutcome::Failed{"timeout"}}, 9, 9, FinishKind::Commit, true, true,
       {"finalize_and_signal Commit 3 9"}, {},
       {"pill: flush failed with landed words" + dash + "committing what stands (timeout)"},
       {R"({"kind":"hint","message":"the final sliver didn't land (timeout))" + dash +
        R"(keeping the words that did"})"}},
      {"foreign, finish pending", {FlushOutcome::Landed{}}, 8, 9, FinishKind::Commit, true, true, {}, {},
       {"stt: foreign FlushDone 8 dropped (pending finish waits on Some(9))"}, {}},
      {"foreign, no flush pending", {FlushOutcome::Landed{}}, 8, std::nullopt, FinishKind::Commit, true, true, {}, {},
       {"stt: foreign FlushDone 8 dropped (pending finish waits on None)"}, {}},
      {"foreign, no finish", {FlushOutcome::Landed{}}, 8, 9, std::nullopt, true, true, {}, {}, {}, {}},
      {"no finish pending", {FlushOutcome::Landed{}}, 9, 9, std::nullopt, true, true, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IngestHarness h;
    h.take(PillPhase::Finishing);
    {
      auto pill_state = h.fx.state->pill->lock();
      pill_state->take->pending_flush = c.pending;
      pill_state->take->finish_kind = c.kind;
      // With a watermark of 1 the token "earlier" was there at summon and does not count as
      // landed. Adding "new" makes two tokens, which is more than the mark.
      pill_state->take->token_watermark = 1;
      pill_state->take->engine->push_token("earlier", 0, 300, 0);
      if (c.landed) pill_state->take->engine->push_token("new", 400, 700, 1);
    }
    h.pill.answer_finalize(c.finalize);
    h.handle(IngestItem{IngestItem::FlushDone{c.outcome, c.flush}});
    EXPECT_EQ(h.pill.calls(), c.calls);
    EXPECT_EQ(h.hotkeys, c.hotkeys);
    EXPECT_EQ(h.lines, c.lines);
    EXPECT_EQ(h.pill_events(), c.events);
  }
}

TEST(IngestFlush, FlushPendingStartsTheWaitOnceAndAwaitsTheEngine) {
  IngestHarness h;
  h.take(PillPhase::Hold);
  {
    auto pill_state = h.fx.state->pill->lock();
    pill_state->take->pending_flush = 9;
    pill_state->take->finish_kind = FinishKind::Commit;
  }
  // Starts at 5 s and not at zero, so a start time left at its default could not pass for the
  // right one.
  const Clock::time_point first = h.now = Clock::time_point{} + 5s;
  h.handle(IngestItem{IngestItem::FlushPending{"engine warming", 9}});
  // A newer flush of the same take keeps the first start, so one ceiling bounds the whole wait.
  h.fx.state->pill->lock()->take->pending_flush = 10;
  // At 35 s a restarted wait would show the later time, but `warming_since` must still read 5 s.
  h.now += 30s;
  h.handle(IngestItem{IngestItem::FlushPending{"engine warming", 10}});

  EXPECT_EQ(h.fx.state->pill->lock()->take->warming_since, first);
  EXPECT_EQ(h.lines, (std::vector<std::string>{"pill: flush 9 pending \u2014 engine warming",
                                               "pill: flush 10 pending \u2014 engine warming"}));
  EXPECT_EQ(h.pill_events().at(0), "{\"kind\":\"hint\",\"message\":\"engine warming\u2026\"}");
  // The start time is kept, yet each pending flush gets an await of its own, carrying its own id.
  EXPECT_EQ(h.pill.calls(),
            (std::vector<std::string>{"start_engine_await 3 9 Commit", "start_engine_await 3 10 Commit"}));
}

TEST(IngestFlush, FlushPendingIsIgnoredUnlessItIsTheActiveTakesFlush) {
  struct Case {
    const char* name;
    PillPhase phase;
    std::optional<FlushId> pending;
  };
  // The item carries flush 9. The first two rows fail on the id although the phase is open; the
  // last two match the id but are in a phase that no longer waits for the engine.
  const Case cases[] = {{"another flush", PillPhase::Open, 8}, {"no flush", PillPhase::Open, std::nullopt},
                        {"finishing", PillPhase::Finishing, 9}, {"idle", PillPhase::Idle, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IngestHarness h;
    h.take(c.phase);
    h.fx.state->pill->lock()->take->pending_flush = c.pending;
    h.handle(IngestItem{IngestItem::FlushPending{"warming", 9}});
    EXPECT_FALSE(h.fx.state->pill->lock()->take->warming_since.has_value());
    EXPECT_TRUE(h.lines.empty());
    EXPECT_TRUE(h.pill_events().empty());
  }
}

// The start of the wait is noted even without a finish, but there is nothing to complete once the
// engine is ready, so no await is started.
TEST(IngestFlush, FlushPendingWithoutAFinishAwaitsNothing) {
  IngestHarness h;
  h.take(PillPhase::Open);
  h.fx.state->pill->lock()->take->pending_flush = 9;
  h.handle(IngestItem{IngestItem::FlushPending{"warming", 9}});
  EXPECT_TRUE(h.fx.state->pill->lock()->take->warming_since.has_value());
  EXPECT_TRUE(h.pill.calls().empty());
}

// ---- Level, tray meter, failures.

TEST(IngestLevel, LevelPayloadAndWindow) {
  struct Case {
    float rms;
    bool pill_take;
    std::string label;
    std::string payload;
  };
  // JSON has no NaN or infinity, so such a level is sent as null and the event stays parseable.
  // The finite values are exact in binary and print without rounding digits.
  const Case cases[] = {
      {0.5f, false, "main", R"({"rms":0.5,"speech":true})"},
      {std::numeric_limits<float>::quiet_NaN(), false, "main", R"({"rms":null,"speech":true})"},
      {std::numeric_limits<float>::infinity(), true, "pill", R"({"rms":null,"speech":true})"},
      {0.25f, true, "pill", R"({"rms":0.25,"speech":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    IngestHarness h;
    if (c.pill_take) h.take(PillPhase::Hold);
    h.handle(IngestItem{IngestItem::Level{c.rms, true}});
    const auto sent = h.fx.windows.sent_named("level");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, c.label);
    EXPECT_EQ(sent[0].payload_json, c.payload);
  }
}

TEST(IngestLevel, TrayMeterTitles) {
  struct Case {
    float rms;
    bool speech;
    std::string title;
  };
  // The level is the square root of 12 x rms, capped at 1. At full level with speech the bars are
  // 4.2, 6 and 4.8, cut down to steps 4, 6 and 4 above the lowest block. Without speech the same
  // rms gives lower bars, and a negative or NaN level falls back to the flat meter.
  const Case cases[] = {
      {0.0f, false, "\u2581\u2581\u2581"},
      {1.0f, true, "\u2585\u2587\u2585"},
      {1.0f, false, "\u2583\u2584\u2583"},
      {-1.0f, true, "\u2581\u2581\u2581"},
      {std::numeric_limits<float>::quiet_NaN(), true, "\u2581\u2581\u2581"},
      {0.03f, true, "\u2583\u2584\u2583"},  // 12 x 0.03 = 0.36, L = 0.6: 2.52, 3.6, 2.88
  };
  for (const Case& c : cases) EXPECT_EQ(tray_meter_title(c.rms, c.speech), c.title) << c.rms << " " << c.speech;
}

TEST(IngestLevel, TrayTitleAtMostEvery200msAndOnlyWhenItChanges) {
  IngestHarness h;
  h.loop();
  // Sets the clock before the item goes in, since the loop reads the time while handling it.
  const auto level = [&](std::chrono::milliseconds at, float rms) {
    h.now = Clock::time_point{} + at;
    h.handle(IngestItem{IngestItem::Level{rms, true}});
  };
  level(0ms, 1.0f);    // the first title goes at once
  level(100ms, 0.0f);  // changed, but too soon
  level(200ms, 0.0f);  // sent
  // An unchanged title does not restart the interval: the change at 500 is sent although just 50
  // ms have passed since this reading, because the last title went out at 200.
  level(450ms, 0.0f);  // unchanged
  level(500ms, 1.0f);  // sent
  EXPECT_EQ(h.titles,
            (std::vector<std::string>{"\u2585\u2587\u2585", "\u2581\u2581\u2581", "\u2585\u2587\u2585"}));
}

TEST(IngestFailed, LoggedAndShownInThePillOnly) {
  IngestHarness h;
  h.handle(IngestItem{IngestItem::Failed{"decoder crashed"}});
  EXPECT_TRUE(h.pill_events().empty());
  h.take(PillPhase::Open);
  h.handle(IngestItem{IngestItem::Failed{"decoder crashed"}});
  // Both failures are logged, with and without a take. The parentheses build two equal lines.
  EXPECT_EQ(h.lines, std::vector<std::string>(2, "stt error: decoder crashed"));
  EXPECT_EQ(h.pill_events(),
            std::vector<std::string>{R"({"kind":"error","message":"recognition failed: decoder crashed"})"});
}

TEST(IngestNotice, AHintInThePillDuringATakeANoticeInTheMainWindowOtherwise) {
  IngestHarness h;
  h.handle(IngestItem{IngestItem::Notice{"the microphone went away"}});
  EXPECT_TRUE(h.pill_events().empty());
  ASSERT_EQ(h.fx.windows.sent_named("cloud_fallback").size(), 1u);
  EXPECT_EQ(h.fx.windows.sent_named("cloud_fallback")[0].label, "main");
  // The main window gets the bare text as a JSON string, where the pill gets an object with a
  // kind.
  EXPECT_EQ(h.fx.windows.sent_named("cloud_fallback")[0].payload_json, R"("the microphone went away")");
  h.take(PillPhase::Open);
  h.handle(IngestItem{IngestItem::Notice{"the microphone is back"}});
  EXPECT_EQ(h.pill_events(), std::vector<std::string>{R"({"kind":"hint","message":"the microphone is back"})"});
  // Still one: the notice given during the take went to the pill instead of the main window, not
  // to both.
  EXPECT_EQ(h.fx.windows.sent_named("cloud_fallback").size(), 1u);
}

// ---- Live writes into a pinned region.

TEST(IngestRegion, GrowingTextIsAppendedRevisedTextDemotes) {
  IngestHarness h;
  h.take(PillPhase::Open);
  h.fx.state->pill->lock()->take->region_slug = "notes";
  h.handle(words_item({word("hello", 0, 200)}));
  const std::string first = h.fx.state->pill->lock()->take->engine->formed_text();
  h.handle(words_item({word("there", 300, 500)}));
  const std::string second = h.fx.state->pill->lock()->take->engine->formed_text();
  // Guards the expectation below, which takes the appended part as what follows the first text;
  // that holds only if the second text extends it.
  ASSERT_TRUE(second.starts_with(first));
  // A command that rewrites what the region already shows.
  h.handle(words_item({word("quill", 1500, 1700), word("scratch", 1800, 2000)}));
  const std::string third = h.fx.state->pill->lock()->take->engine->formed_text();
  // Makes sure the command really rewrote the text. If it had merely grown, the region would get
  // another append and no demotion.
  ASSERT_FALSE(third.starts_with(second));

  // Writes carry just the new tail, while the card is given the whole text each time. Once the
  // text no longer starts with what was written, the region is demoted and the card alone follows
  // the revision.
  EXPECT_EQ(h.regions.calls(),
            (std::vector<std::string>{"write notes [" + first + "]", "card notes [" + first + "]",
                                      "write notes [" + second.substr(first.size()) + "]",
                                      "card notes [" + second + "]",
                                      "demote notes [landed text was revised (live writes are append-only for now)]",
                                      "card notes [" + third + "]"}));
  EXPECT_EQ(h.fx.state->pill->lock()->take->region_written_text, third);
}

TEST(IngestRegion, UnchangedTextWritesNothingAndNoRegionNoCalls) {
  IngestHarness h;
  h.take(PillPhase::Open);
  h.handle(words_item({word("hello", 0, 200)}));  // no region
  {
    auto pill_state = h.fx.state->pill->lock();
    // Pinning the region with the present text already marked as written means that a change in
    // the formed text is the one thing left that could cause a call.
    pill_state->take->region_slug = "notes";
    pill_state->take->region_written_text = pill_state->take->engine->formed_text();
  }
  h.handle(words_item({word("quill", 1500, 1700), word("bold", 1800, 2000)}));  // formatting only
  EXPECT_TRUE(h.regions.calls().empty());
}

}  // namespace
}  // namespace quillon
