/*
 * Drives the end of a take from outside: a test puts a pill state together under its lock, calls
 * pill_finalize, finalize_and_signal or pill_backend_failed, then compares the rig's ordered call
 * record, sent events, commit jobs and the pill state left behind. Table tests build a new rig for
 * each case, because those records accumulate. Time is simulated: the clock moves by advance, and
 * the polling sleeps go through rig.waits, which a test releases itself. The pill lock must be
 * free before a call under test, since the code takes it several times.
 */
#include "pill/pill_finalize.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_telemetry.h"
#include "ingest/ingest_loop.h"
#include "listening/millis_variable.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The attempt and flush that count as current here; a neighbouring number, such as attempt 4 or
// flush 10, makes a call stale.
constexpr AttemptId kPillFinalizeAttempt = 5;
constexpr FlushId kPillFinalizeFlush = 9;

using test::kEditor;
// Has a bundle id but an empty name, to show that the report's target is taken from the bundle id
// alone.
const FrontApp kUnnamedApp{.name = "", .pid = 43, .bundle_id = "org.example.x"};
using test::kEditorField;

// Gives each word 300 ms and starts the next 400 ms after the previous start. From the default
// 1000, three words run 1000-1300, 1400-1700 and 1800-2100, which is where the expected spans come
// from.
Engine engine_with(const std::vector<std::string>& words, std::uint64_t first_ms = 1000) {
  Engine engine;
  std::uint64_t at = first_ms;
  for (const std::string& word : words) {
    engine.push_token(word, at, at + 300, 1);
    at += 400;
  }
  return engine;
}

// A take of kPillFinalizeAttempt in `phase` with a finish of `kind` pending (a send waits on flush kPillFinalizeFlush); the caller
// sets what its case needs under the lock it gets back.
NamedMutex<PillState>::Guard pending_take(test::PillRig& rig, PillPhase phase, FinishKind kind) {
  // The returned guard still holds the pill lock. Callers keep it in a block of its own, so that
  // it is gone before the code under test asks for the same lock.
  auto pill = rig.state().pill->lock();
  pill->phase = phase;
  pill->attempt = kPillFinalizeAttempt;
  pill->take.emplace().finish_kind = kind;
  // A discard gets no pending flush, so its finalize call passes none either: hand_over compares
  // flushes only when the caller names one.
  if (kind == FinishKind::Commit) pill->take->pending_flush = kPillFinalizeFlush;
  return pill;
}

// Holds one rig for the tests that need a single take. The constructor overrides the warming
// ceiling variable with no value, so a setting in the surrounding environment can't change the
// watchdog's limit.
struct PillFinalize : ::testing::Test {
  PillFinalize() : warming(kWarmingCeilingVariable, std::nullopt) {}

  // An open take of kPillFinalizeAttempt with a finish of `kind` pending (a send waits on flush kPillFinalizeFlush), the
  // summon's field read applied.
  void open_take(FinishKind kind, Engine engine = engine_with({"hello", "there"})) {
    auto pill = pending_take(rig, PillPhase::Open, kind);
    // A known start value, so that the single increment made by hand_over can be checked as 4.
    pill->take_generation = 3;
    pill->take->engine = std::move(engine);
    pill->take->front_app = kEditor;
    // With the pin present and no read pending, the field read loop of a send ends at its first
    // check; any recorded wait then comes from the post loop or from what a test changes.
    pill->take->field_pin = kEditorField;
    pill->take->ax_read_pending = false;
    pill->panel_state = PanelState::Shown;
  }
  bool finalize(FinishKind kind, std::optional<FlushId> flush, bool from_watchdog = false) {
    return pill_finalize(*rig.app, rig.env, kind, kPillFinalizeAttempt, flush, from_watchdog);
  }
  // Runs a send's finalize on its own thread, as the ingest thread would.
  std::jthread finalize_send_later(bool& result) {
    // The thread writes through the reference, so the caller may read `result` only after the
    // jthread has been joined, which its destructor does at the end of the block.
    return std::jthread([this, &result] { result = finalize(FinishKind::Commit, kPillFinalizeFlush); });
  }
  std::vector<std::string> sent(std::string_view event) {
    std::vector<std::string> out;
    for (const auto& s : rig.shell.sent_named(event)) out.push_back(s.label + ":" + s.payload_json);
    return out;
  }

  // Declared before the rig, so the variable is overridden before the rig is built and put back
  // only after the rig is gone.
  test::ScopedEnv warming;
  test::PillRig rig;
};

TEST_F(PillFinalize, StaleCallsChangeNothing) {
  struct Case {
    const char* name;
    FinishKind pending_kind;
    std::optional<FlushId> pending_flush;
    FinishKind call_kind;
    AttemptId call_attempt;
    std::optional<FlushId> call_flush;
    // What the refused call may log. Empty stands for a refusal without a line, as for a wrong
    // attempt or kind.
    std::vector<std::string> log;
  };
  // The first two cases fail the check of kind and attempt, which returns silently. The last two
  // pass it and fail on the flush: 8 against a pending 9, and 8 against none, each logged with
  // both values.
  const Case cases[] = {
      {"an older attempt", FinishKind::Commit, kPillFinalizeFlush, FinishKind::Commit, kPillFinalizeAttempt - 1, kPillFinalizeFlush, {}},
      {"another kind", FinishKind::Commit, kPillFinalizeFlush, FinishKind::Discard, kPillFinalizeAttempt, std::nullopt, {}},
      {"another flush",
       FinishKind::Commit,
       9,
       FinishKind::Commit,
       kPillFinalizeAttempt,
       8,
       {"log pill: stale finalize dropped (flush Some(8) \u2260 pending Some(9))"}},
      {"no flush pending",
       FinishKind::Discard,
       std::nullopt,
       FinishKind::Discard,
       kPillFinalizeAttempt,
       8,
       {"log pill: stale finalize dropped (flush Some(8) \u2260 pending None)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    {
      auto pill = fresh.state().pill->lock();
      pill->phase = PillPhase::Hold;
      pill->attempt = kPillFinalizeAttempt;
      pill->take.emplace().finish_kind = c.pending_kind;
      pill->take->pending_flush = c.pending_flush;
      pill->take->engine = engine_with({"kept"});
    }
    EXPECT_FALSE(pill_finalize(*fresh.app, fresh.env, c.call_kind, c.call_attempt, c.call_flush, false));
    EXPECT_EQ(fresh.record.calls(), c.log);
    // A refusal must come before any reset, so the real finalize can still find the kind, the
    // flush and the engine it needs.
    auto pill = fresh.state().pill->lock();
    EXPECT_EQ(pill->phase, PillPhase::Hold);
    EXPECT_EQ(pill->take->finish_kind, c.pending_kind);
    EXPECT_EQ(pill->take->pending_flush, c.pending_flush);
    EXPECT_TRUE(pill->take->engine.has_value());
  }
}

// The attempt still matches and the take is still in the pill after the first call. Only the
// cleared finish kind tells the second call that the work is done, and that check returns without
// a log line.
TEST_F(PillFinalize, AFinishKindAlreadyResetMakesTheSecondCallStale) {
  open_take(FinishKind::Commit);
  ASSERT_TRUE(finalize(FinishKind::Commit, kPillFinalizeFlush));
  rig.app->join_workers();  // the delivery's lines are written
  const std::size_t lines = rig.record.calls().size();
  EXPECT_FALSE(finalize(FinishKind::Commit, kPillFinalizeFlush, true));
  EXPECT_EQ(rig.record.calls().size(), lines);  // the late watchdog is silent
  EXPECT_EQ(rig.commits().size(), 1u);
}

TEST_F(PillFinalize, TheWatchdogStandsDownWhileTheEngineWarmsUpToTheCeiling) {
  struct Case {
    const char* name;
    // The value of the ceiling variable in milliseconds; nullopt leaves it unset, so the default
    // applies.
    std::optional<std::string> ceiling;
    milliseconds warming_for;
    bool stands_down;
  };
  // The watchdog stands down while the elapsed warming time is below the ceiling. 2000 ms is below
  // the default, so it waits; 2000 is not below 1000, so it finalizes; a clock that stepped back
  // 500 ms counts as below.
  const Case cases[] = {
      {"2 s into the default ceiling", std::nullopt, seconds(2), true},
      {"past a 1 s ceiling", "1000", seconds(2), false},
      {"the clock went backwards", "1000", milliseconds(-500), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    test::ScopedEnv ceiling(kWarmingCeilingVariable, c.ceiling);
    {
      auto pill = pending_take(fresh, PillPhase::Hold, FinishKind::Commit);
      pill->take->engine = engine_with({"hello"});
      // The case that finalizes goes on to await_send_inputs, where a pending read without a pin
      // would make it poll.
      pill->take->ax_read_pending = false;
      // Warming starts at the rig's current time, so the later advance is exactly the elapsed time
      // that hand_over measures.
      pill->take->warming_since = fresh.clock_now;
    }
    fresh.advance(c.warming_for);
    EXPECT_EQ(pill_finalize(*fresh.app, fresh.env, FinishKind::Commit, kPillFinalizeAttempt, kPillFinalizeFlush, true), !c.stands_down);
    const auto pill = fresh.state().pill->lock();
    if (c.stands_down) {
      EXPECT_EQ(fresh.record.calls(),
                std::vector<std::string>{"log pill: watchdog stood down \u2014 flush pending (engine warming)"});
      EXPECT_EQ(pill->phase, PillPhase::Hold);
      // The flush has to stay pending, or the finalize that arrives when the engine is ready would
      // be dropped as stale.
      EXPECT_EQ(pill->take->pending_flush, kPillFinalizeFlush);
      EXPECT_TRUE(pill->take->warming_since.has_value());
    } else {
      EXPECT_EQ(pill->phase, PillPhase::Finishing);
      EXPECT_FALSE(pill->take->warming_since.has_value());
    }
  }
}

// open_take sets no warming start, so the stand-down check does not apply and the watchdog's call
// commits like an ordinary send.
TEST_F(PillFinalize, AWatchdogWithoutAWarmingEngineFinalizes) {
  open_take(FinishKind::Commit);
  EXPECT_TRUE(finalize(FinishKind::Commit, kPillFinalizeFlush, true));
  EXPECT_EQ(rig.commits().size(), 1u);
}

TEST_F(PillFinalize, APillWithoutAnEngineGoesStraightToIdle) {
  open_take(FinishKind::Discard);
  // The temporary guard is released at the end of this statement, before finalize locks the pill
  // again.
  rig.state().pill->lock()->take->engine.reset();
  // hand_over clears the finish kind before it finds that there is no engine, then sets Idle and
  // reports nothing taken. The false result means no teardown ran, so no TeardownDone may follow.
  EXPECT_FALSE(finalize(FinishKind::Discard, std::nullopt));
  const auto pill = rig.state().pill->lock();
  EXPECT_EQ(pill->phase, PillPhase::Idle);
  EXPECT_FALSE(pill->take->finish_kind.has_value());
  EXPECT_TRUE(rig.record.calls().empty());
  EXPECT_TRUE(rig.commits().empty());
}

TEST_F(PillFinalize, ASendTearsTheTakeDownAndHandsEverythingToTheCommit) {
  open_take(FinishKind::Commit, engine_with({"old", "hello", "there"}));
  // One second before the rig's clock, so a time read during finalize could not pass for the
  // requested one.
  const PillInstant requested = rig.clock_now - seconds(1);
  {
    auto pill = rig.state().pill->lock();
    pill->take->token_watermark = 1;  // "old" was there before the take
    pill->take->lens_capture = LensRead{.text = "selected", .strategy = "ax"};
    // Differs from the captured read, so the job shows which one travelled: the captured lens
    // moves on and the pending one is dropped.
    pill->take->pending_lens = LensRead{.text = "pending", .strategy = "ax"};
    pill->card_open = true;
    pill->take->committed_paragraphs = 2;
    pill->take->committed_texts = {"one", "two"};
    pill->take->selection_warned = true;
    pill->take->finish_requested_at = requested;
    pill->take->press_ms = 77;
    pill->take->fallbacks_at_summon = 3;
    pill->take->fallbacks.engine_labels = {"cloud", "parakeet"};
    pill->take->fallbacks.reason = "network slow";
  }
  rig.state().pill_listening->store(true);
  // Plays no part in a send's own teardown; it marks the settings, to prove that the job carries a
  // copy of them.
  rig.state().settings->lock()->insert_archive_discards = true;

  EXPECT_TRUE(finalize(FinishKind::Commit, kPillFinalizeFlush));

  const auto& commits = rig.commits();
  ASSERT_EQ(commits.size(), 1u);
  const CommitJob& job = commits[0];
  EXPECT_EQ(job.engine.tokens.size(), 3u);
  EXPECT_EQ(job.lens_capture, (LensRead{.text = "selected", .strategy = "ax"}));
  EXPECT_EQ(job.front_app, kEditor);
  EXPECT_EQ(job.field_pin, kEditorField);
  EXPECT_EQ(job.committed_paragraphs, 2u);
  EXPECT_EQ(job.committed_texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(job.lens_warned);
  EXPECT_TRUE(job.settings.insert_archive_discards);
  EXPECT_EQ(job.attempt, kPillFinalizeAttempt);
  EXPECT_EQ(job.finish_requested_at, requested);
  const DictationReport& report = job.report;
  EXPECT_EQ(report.id, kPillFinalizeAttempt);
  EXPECT_EQ(report.listen, listen_id().load());
  // Comes from the environment's engine label, read before the hand-over, and not from the
  // fallback labels set above.
  EXPECT_EQ(report.selected_engine, "parakeet");
  EXPECT_EQ(report.engines_used, (std::set<std::string>{"cloud", "parakeet"}));
  EXPECT_EQ(report.fallback_reason, "network slow");
  EXPECT_EQ(report.fallbacks_at_summon, 3u);
  EXPECT_EQ(report.press_ms, 77u);
  EXPECT_EQ(report.dictated_span_ms, 700u);  // "hello" starts at 1400, "there" ends at 2100
  EXPECT_EQ(report.target, "org.example.editor");

  const auto pill = rig.state().pill->lock();
  EXPECT_EQ(pill->phase, PillPhase::Finishing);
  EXPECT_EQ(pill->take_generation, 4u);
  const PillState::Take& take = *pill->take;
  // hand_over moves or resets each of these under one hold of the lock, so nothing that looks at
  // the pill afterwards can use them a second time.
  EXPECT_FALSE(take.engine || take.lens_capture || take.pending_lens || take.finish_kind || take.pending_flush);
  EXPECT_FALSE(pill->card_open);
  EXPECT_FALSE(rig.state().pill_listening->load());
  // The take resumed no listening, so settle_listening stops it and turns the tray off before the
  // take is handed to the commit.
  EXPECT_EQ(rig.record.calls(),
            (std::vector<std::string>{"stop_listening", "tray 0", "log lens_noop_send: at finalize"}));
  EXPECT_EQ(rig.docards.calls(), std::vector<std::string>{"pill_cancel_docard"});
  ASSERT_FALSE(rig.pill_events().empty());
  // Only the first event is fixed: a send that belongs to no region announces the landing before
  // its job is handed over, and later events may follow.
  EXPECT_EQ(rig.pill_events().front(), R"(pill:{"kind":"landing"})");
}

TEST_F(PillFinalize, TheReportDescribesWhatTheTakeRecorded) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::uint64_t watermark;
    std::optional<FrontApp> front_app;
    std::uint64_t armed_ms;  // the press is at 100
    std::uint64_t span;
    // Empty when the telemetry was judged to belong to an earlier stream and was not copied into
    // the report.
    std::optional<bool> cold;
    std::uint64_t first_audio;
    std::string target;
  };
  // With one token and a watermark of 1 there is no new word, so the span is 0. Two words give
  // 1700 - 1000 = 700, and one gives 300. Armed at 100, equal to the press, still counts as this
  // take's reading, as does 120; at 90 the stream predates the press, so cold stays empty and
  // first audio stays 0.
  const Case cases[] = {
      {"no word added", {"old"}, 1, kEditor, 100, 0, true, 150, "org.example.editor"},
      {"armed for the press", {"a", "b"}, 0, kUnnamedApp, 120, 700, true, 150, "org.example.x"},
      {"an application without a bundle id", {"a"}, 0, FrontApp{.name = "Editor", .pid = 44, .bundle_id = ""}, 120, 300, true, 150, "-"},
      {"armed before the press (hands-free)", {"a"}, 0, std::nullopt, 90, 300, std::nullopt, 0, "-"},
  };
  // The telemetry object is shared beyond a single rig, so its values are saved here and put back
  // after the loop.
  CaptureTelemetry& telemetry = capture_telemetry();
  const std::uint64_t armed_before = telemetry.armed_ms, first_audio_before = telemetry.first_audio_ms;
  const bool cold_before = telemetry.cold_open;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    {
      auto pill = pending_take(fresh, PillPhase::Open, FinishKind::Commit);
      pill->take->engine = engine_with(c.words);
      pill->take->token_watermark = c.watermark;
      pill->take->front_app = c.front_app;
      pill->take->press_ms = 100;
    }
    // Set before the call, because finalize reads the telemetry right after the hand-over.
    telemetry.armed_ms = c.armed_ms;
    telemetry.cold_open = true;
    telemetry.first_audio_ms = 150;
    ASSERT_TRUE(pill_finalize(*fresh.app, fresh.env, FinishKind::Commit, kPillFinalizeAttempt, kPillFinalizeFlush, false));
    const DictationReport report = fresh.commits().at(0).report;
    EXPECT_EQ(report.dictated_span_ms, c.span);
    EXPECT_EQ(report.capture_cold, c.cold);
    EXPECT_EQ(report.first_audio_ms, c.first_audio);
    EXPECT_EQ(report.target, c.target);
  }
  telemetry.armed_ms = armed_before;
  telemetry.first_audio_ms = first_audio_before;
  telemetry.cold_open = cold_before;
}

TEST_F(PillFinalize, ADictatedSpanIsNeverNegative) {
  Engine engine;
  // The first word starts at 5000 and the last one ends at 1300. The times are unsigned, so a
  // plain subtraction would wrap to a huge number; the span is 0 instead.
  engine.push_token("late", 5000, 5300, 1);
  engine.push_token("early", 1000, 1300, 2);
  open_take(FinishKind::Commit, std::move(engine));
  ASSERT_TRUE(finalize(FinishKind::Commit, kPillFinalizeFlush));
  EXPECT_EQ(rig.commits().at(0).report.dictated_span_ms, 0u);
}

TEST_F(PillFinalize, ASendWaitsUpTo200MsForTheSummonsFieldRead) {
  // The read lands during the first poll.
  open_take(FinishKind::Commit);
  {
    auto pill = rig.state().pill->lock();
    // A pending read together with a missing pin is the one state in which a send polls for the
    // field; either the pin or a finished read ends the loop.
    pill->take->ax_read_pending = true;
    pill->take->field_pin.reset();
  }
  bool result = false;
  {
    std::jthread send = finalize_send_later(result);
    // Waits until finalize is inside its first sleep. The pin is set before that sleep is
    // released, so the next check finds it and one wait of 10 ms is all that is recorded, although
    // the read is still marked pending.
    rig.waits.await_begun(1);
    rig.state().pill->lock()->take->field_pin = kEditorField;
    rig.waits.release();
  }
  EXPECT_TRUE(result);
  EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>{milliseconds(10)});
  EXPECT_EQ(rig.commits().at(0).field_pin, kEditorField);
}

TEST_F(PillFinalize, ASendGivesUpOnTheFieldReadAfter20Polls) {
  open_take(FinishKind::Commit);
  {
    auto pill = rig.state().pill->lock();
    pill->take->ax_read_pending = true;
    pill->take->field_pin.reset();
  }
  // More releases than the 20 polls allowed, so finalize can run on this thread without blocking,
  // and the count below shows the loop's own limit: 20 x 10 ms = 200 ms.
  for (int i = 0; i < 25; ++i) rig.waits.release();
  EXPECT_TRUE(finalize(FinishKind::Commit, kPillFinalizeFlush));
  EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>(20, milliseconds(10)));
  // Giving up on the read does not stop the send; the job simply goes out without a pin.
  EXPECT_EQ(rig.commits().at(0).field_pin, std::nullopt);
}

TEST_F(PillFinalize, ASendWaitsForAParagraphPostAndTakesTheLargerCount) {
  open_take(FinishKind::Commit);
  {
    auto pill = rig.state().pill->lock();
    // The count at the hand-over is 1 and the post raises it to 2 while finalize waits, so the job
    // takes max(1, 2) = 2.
    pill->take->committed_paragraphs = 1;
    pill->post_in_flight = 2;
  }
  bool result = false;
  {
    std::jthread send = finalize_send_later(result);
    rig.waits.await_begun(1);
    {
      // Count, texts and the end of the post change under one lock, so finalize can't see the post
      // as finished while the old count or texts are still in place.
      auto pill = rig.state().pill->lock();
      pill->take->committed_paragraphs = 2;
      pill->take->committed_texts = {"first", "second"};
      pill->post_in_flight.reset();
    }
    rig.waits.release();
  }
  EXPECT_TRUE(result);
  // The field pin was already there, so this single wait belongs to the post loop.
  EXPECT_EQ(rig.waits.durations().size(), 1u);
  EXPECT_EQ(rig.commits().at(0).committed_paragraphs, 2u);
  EXPECT_EQ(rig.commits().at(0).committed_texts, (std::vector<std::string>{"first", "second"}));
}

TEST_F(PillFinalize, ASendGivesUpOnAStuckPostAfter3Seconds) {
  open_take(FinishKind::Commit);
  rig.state().pill->lock()->post_in_flight = 2;
  // Ten more than the 300 polls allowed, so the loop ends by its own limit: 300 x 10 ms = 3 s. The
  // post is still marked in flight at that point, and the send goes ahead.
  for (int i = 0; i < 310; ++i) rig.waits.release();
  EXPECT_TRUE(finalize(FinishKind::Commit, kPillFinalizeFlush));
  EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>(300, milliseconds(10)));
}

TEST_F(PillFinalize, ADiscardNeverWaitsAndAbortsThePostInFlight) {
  open_take(FinishKind::Discard);
  {
    auto pill = rig.state().pill->lock();
    // An unfinished field read and a post in flight would each hold up a send. No wait is released
    // here, and a discard must not begin one.
    pill->take->ax_read_pending = true;
    pill->take->field_pin.reset();
    pill->post_in_flight = 2;
  }
  // Only growth is checked later, so the test does not depend on the id's starting value.
  const ListenId before = listen_id().load();
  EXPECT_TRUE(finalize(FinishKind::Discard, std::nullopt));
  EXPECT_TRUE(rig.waits.durations().empty());
  EXPECT_GT(listen_id().load(), before);
  // hand_over aborts the post under the same lock that takes the take, and does so only for a
  // discard.
  EXPECT_FALSE(rig.state().pill->lock()->post_in_flight.has_value());
}

TEST_F(PillFinalize, HandsFreeListeningResumesOrRestartsByHowTheTakeEnded) {
  struct Case {
    const char* name;
    FinishKind kind;
    bool from_watchdog;
    bool streaming;
    // The error the next start_listening returns; nullopt lets it succeed.
    std::optional<std::string> restart_error;
    std::vector<std::string> calls;
    std::vector<std::string> app_errors;
  };
  // The old backend is stopped before the new start, and the tray comes last because it shows
  // whether that start succeeded: 1 here, 0 when it failed.
  const std::vector<std::string> retire_local = {"log pill: retiring resumed backend (timed_out=false one_shot=false)",
                                                 "stop_listening", "start_listening 0", "tray 1"};
  // Only a send that did not time out and did not run on a streaming backend leaves listening
  // alone, so its expected list is empty. A discard, a watchdog call or a streaming take each
  // suffices for a restart. A failed restart still completes the teardown.
  const Case cases[] = {
      {"a send on a local engine carries on", FinishKind::Commit, false, false, std::nullopt, {}, {}},
      {"a discard restarts", FinishKind::Discard, false, false, std::nullopt, retire_local, {}},
      {"a timed-out send restarts",
       FinishKind::Commit,
       true,
       false,
       std::nullopt,
       {"log pill: retiring resumed backend (timed_out=true one_shot=false)", "stop_listening", "start_listening 0",
        "tray 1"},
       {}},
      {"a streaming take serves one dictation",
       FinishKind::Commit,
       false,
       true,
       std::nullopt,
       {"log pill: retiring resumed backend (timed_out=false one_shot=true)", "stop_listening", "start_listening 0",
        "tray 1"},
       {}},
      {"a failed restart leaves listening off",
       FinishKind::Discard,
       false,
       false,
       "no microphone",
       {"log pill: retiring resumed backend (timed_out=false one_shot=false)", "stop_listening", "start_listening 0",
        "tray 0"},
       {R"(:"hands-free restart failed: no microphone")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    {
      auto pill = pending_take(fresh, PillPhase::Open, c.kind);
      pill->take->engine = engine_with({"hello"});
      // Without this the take would go down the plain path, which stops listening and never
      // restarts it.
      pill->take->resume_listening = true;
    }
    // The type held by the backend is what marks a take as one-shot; with no backend set, one_shot
    // is false.
    if (c.streaming) *fresh.state().backend.lock() = ListenBackend{std::make_shared<StreamingTakeState>()};
    fresh.fail_start(c.restart_error);
    const std::optional<FlushId> flush = c.kind == FinishKind::Commit ? std::optional<FlushId>(kPillFinalizeFlush) : std::nullopt;
    EXPECT_TRUE(pill_finalize(*fresh.app, fresh.env, c.kind, kPillFinalizeAttempt, flush, c.from_watchdog));
    std::vector<std::string> calls = fresh.record.calls();
    // What the send's commit writes (no target was captured) is not this test's concern.
    std::erase_if(calls, [](const std::string& line) {
      return line == "log pill_discarded" || line.starts_with("log pill commit refused") ||
             line.starts_with("log dictation: id=");
    });
    EXPECT_EQ(calls, c.calls);
    std::vector<std::string> errors;
    // The restart error goes to every window, which is recorded as an empty label, so the expected
    // text begins with the colon.
    for (const auto& s : fresh.shell.sent_named("app_error")) errors.push_back(s.label + ":" + s.payload_json);
    EXPECT_EQ(errors, c.app_errors);
  }
}

TEST_F(PillFinalize, MacrosDefinedDuringTheTakeJoinTheSession) {
  Engine engine = engine_with({"hello"});
  engine.user_macros["tidy"] = {Call{"trim_fillers", {}}};
  engine.user_macros["wipe"] = {Call{"delete", {}}};
  open_take(FinishKind::Discard, std::move(engine));
  // Both sides define "tidy" differently. The session's "delete" must survive, while "wipe", known
  // only to the take, is added. This happens for a discard too, because macros are merged before
  // the text is dropped.
  rig.state().session->lock()->user_macros["tidy"] = {Call{"delete", {}}};

  EXPECT_TRUE(finalize(FinishKind::Discard, std::nullopt));

  const auto session = rig.state().session->lock();
  const std::map<std::string, std::vector<Call>> expected = {{"tidy", {Call{"delete", {}}}},
                                                             {"wipe", {Call{"delete", {}}}}};
  EXPECT_EQ(session->user_macros, expected);
}

TEST_F(PillFinalize, ADiscardClosesThePillAndWarnsAboutParagraphsAlreadyInserted) {
  struct Case {
    const char* name;
    std::uint64_t committed;
    bool archive;
    std::vector<std::string> toasts;
  };
  // The notice is sent as a JSON string, so the quotes are part of the payload.
  const std::string toast = "main:\"discarded \u2014 already-inserted paragraphs stay in the target\"";
  const Case cases[] = {
      {"nothing inserted yet", 0, false, {}},
      {"paragraphs inserted", 2, false, {toast}},
      {"archived", 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    platform::WindowSpec main_window;
    // The notice is addressed to the window labelled main, so each case creates that window first.
    main_window.label = "main";
    ASSERT_EQ(platform::error_text(fresh.shell.create_window(main_window)), "");
    Engine engine = engine_with({"hello", "there"});
    // Computed now because the engine is moved into the take below.
    const std::string formed = engine.formed_text();
    {
      auto pill = fresh.state().pill->lock();
      pill->phase = PillPhase::Open;
      pill->attempt = kPillFinalizeAttempt;
      pill->take.emplace().finish_kind = FinishKind::Discard;
      pill->take->engine = std::move(engine);
      pill->take->committed_paragraphs = c.committed;
      pill->panel_state = PanelState::Shown;
    }
    fresh.state().settings->lock()->insert_archive_discards = c.archive;

    EXPECT_TRUE(pill_finalize(*fresh.app, fresh.env, FinishKind::Discard, kPillFinalizeAttempt, std::nullopt, false));
    // The archive is written on a worker thread, so it must be joined before the archived text is
    // read.
    fresh.app->join_workers();

    std::vector<std::string> toasts;
    for (const auto& s : fresh.shell.sent_named("cloud_fallback")) toasts.push_back(s.label + ":" + s.payload_json);
    EXPECT_EQ(toasts, c.toasts);
    EXPECT_EQ(*fresh.state().cap->lock(), c.archive ? formed : "");
    EXPECT_EQ(fresh.record.starting_with("log pill_discarded").size(), 1u);
    // A discard sends "closed" alone; "landing" is for a send that goes on to the commit.
    EXPECT_EQ(fresh.pill_events(), std::vector<std::string>{R"(pill:{"kind":"closed"})"});
    EXPECT_EQ(fresh.state().pill->lock()->panel_state, PanelState::Closed);
    EXPECT_TRUE(fresh.commits().empty());
  }
}

TEST_F(PillFinalize, ATakeThatContinuedARegionReturnsToIt) {
  const std::vector<std::string> at_summon = {"alpha"};
  const std::vector<std::string> grown = {"alpha", "beta"};
  const std::string prefix = engine_with(at_summon).formed_text();
  const std::string grown_text = engine_with(grown).formed_text();
  // The tail is cut off by length, which is right only if the grown text really begins with the
  // earlier one.
  ASSERT_TRUE(grown_text.starts_with(prefix));
  const std::string tail = grown_text.substr(prefix.size());
  struct Case {
    const char* name;
    FinishKind kind;
    std::vector<std::string> words;
    std::string prefix;
    std::vector<std::string> region_calls;
  };
  const std::string revised = std::string("demote notes [") + std::string(kRegionRevisedReason) + "]";
  // A send writes only what follows the prefix, and nothing when the tail is empty. A text that no
  // longer starts with the prefix can't be appended, so the region is demoted. In every case the
  // engine is stored, and last, because storing moves it away after its text has been read. A
  // discard skips both the write and the demotion.
  const Case cases[] = {
      {"a send appends the new words", FinishKind::Commit, grown, prefix,
       {"write notes [" + tail + "]", "store notes [" + grown_text + "]"}},
      {"a send with nothing new writes nothing", FinishKind::Commit, at_summon, prefix,
       {"store notes [" + prefix + "]"}},
      {"a send that revised the region's text demotes it", FinishKind::Commit, grown, "something else",
       {revised, "store notes [" + grown_text + "]"}},
      {"a discard only stores", FinishKind::Discard, grown, prefix, {"store notes [" + grown_text + "]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    {
      auto pill = pending_take(fresh, PillPhase::Open, c.kind);
      pill->take->engine = engine_with(c.words);
      pill->take->region_slug = "notes";
      pill->take->region_prefix_text = c.prefix;
      pill->panel_state = PanelState::Shown;
    }
    const std::optional<FlushId> flush = c.kind == FinishKind::Commit ? std::optional<FlushId>(kPillFinalizeFlush) : std::nullopt;
    EXPECT_TRUE(pill_finalize(*fresh.app, fresh.env, c.kind, kPillFinalizeAttempt, flush, false));

    EXPECT_EQ(fresh.regions.calls(), c.region_calls);
    const std::string kind = c.kind == FinishKind::Commit ? "Commit" : "Discard";
    EXPECT_EQ(fresh.record.starting_with("log pill_region_returned"),
              std::vector<std::string>{"log pill_region_returned: notes (" + kind + ")"});
    // Even a send only closes the pill here: its text goes to the region, so no landing is
    // announced and no commit job is made.
    EXPECT_EQ(fresh.pill_events(), std::vector<std::string>{R"(pill:{"kind":"closed"})"});
    const auto pill = fresh.state().pill->lock();
    EXPECT_EQ(pill->panel_state, PanelState::Closed);
    EXPECT_FALSE(pill->take->region_slug.has_value());
    EXPECT_EQ(pill->take->region_prefix_text, "");
    EXPECT_TRUE(fresh.commits().empty());
  }
}

TEST_F(PillFinalize, FinalizeAndSignalPostsTeardownDoneOnlyAfterATeardown) {
  open_take(FinishKind::Commit);
  // Flush 10 does not match the pending 9, so the call is refused and posts nothing. The take is
  // left as it was, which lets the next call with flush 9 succeed.
  finalize_and_signal(*rig.app, rig.env, FinishKind::Commit, kPillFinalizeAttempt, kPillFinalizeFlush + 1);
  EXPECT_TRUE(rig.record.starting_with("hotkey").empty());
  finalize_and_signal(*rig.app, rig.env, FinishKind::Commit, kPillFinalizeAttempt, kPillFinalizeFlush);
  // The 2 is the recorded code of TeardownDone, the one command finalize_and_signal sends.
  EXPECT_EQ(rig.record.starting_with("hotkey"), std::vector<std::string>{"hotkey 2"});
}

TEST_F(PillFinalize, ABackendFailureOfAStaleTakeIsSilent) {
  struct Case {
    const char* name;
    AttemptId attempt;
    FlushId flush;
    PillPhase phase;
  };
  // Each case breaks one condition: attempt 4 instead of 5, flush 10 instead of 9, or a phase that
  // is not active although attempt and flush both match. A late failure must not reopen a take
  // that is already being finished.
  const Case cases[] = {
      {"an older attempt", kPillFinalizeAttempt - 1, kPillFinalizeFlush, PillPhase::Hold},
      {"another flush", kPillFinalizeAttempt, kPillFinalizeFlush + 1, PillPhase::Hold},
      {"finishing", kPillFinalizeAttempt, kPillFinalizeFlush, PillPhase::Finishing},
      {"idle", kPillFinalizeAttempt, kPillFinalizeFlush, PillPhase::Idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    {
      auto pill = pending_take(fresh, c.phase, FinishKind::Commit);
    }
    pill_backend_failed(*fresh.app, fresh.env, c.attempt, c.flush, "boom", "it failed");
    // Returning before the first log line also means that listening is neither stopped nor
    // started.
    EXPECT_TRUE(fresh.record.calls().empty());
    EXPECT_TRUE(fresh.pill_events().empty());
    const auto pill = fresh.state().pill->lock();
    EXPECT_EQ(pill->phase, c.phase);
    EXPECT_EQ(pill->take->pending_flush, kPillFinalizeFlush);
    EXPECT_FALSE(pill->take->kept_error.has_value());
  }
}

TEST_F(PillFinalize, ABackendFailureKeepsTheTakeOpenWithItsWords) {
  struct Case {
    const char* name;
    std::optional<std::string> restart_error;
    std::vector<std::string> calls;
    std::vector<std::string> events;
  };
  const std::string shown = R"(pill:{"kind":"error","message":"it failed"})";
  // The failure is shown before the restart is tried, so a restart that fails adds a second error
  // event after the first and does not replace it.
  const Case cases[] = {
      {"listening restarts",
       std::nullopt,
       {"log pill: recovery \u2014 engine gone", "stop_listening", "start_listening 0"},
       {shown}},
      {"the restart fails too",
       "no microphone",
       {"log pill: recovery \u2014 engine gone", "stop_listening", "start_listening 0",
        "log pill: recovery restart failed: no microphone"},
       {shown,
        "pill:{\"kind\":\"error\",\"message\":\"mic restart failed: no microphone \u2014 press Esc and summon "
        "again\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    {
      auto pill = pending_take(fresh, PillPhase::Hold, FinishKind::Commit);
      // Set so that the check at the end can see it being cleared along with the flush.
      pill->take->warming_since = fresh.clock_now;
      pill->take->engine = engine_with({"hello"});
    }
    fresh.fail_start(c.restart_error);
    pill_backend_failed(*fresh.app, fresh.env, kPillFinalizeAttempt, kPillFinalizeFlush, "engine gone", "it failed");
    EXPECT_EQ(fresh.record.calls(), c.calls);
    EXPECT_EQ(fresh.pill_events(), c.events);
    const auto pill = fresh.state().pill->lock();
    // The take goes from Hold back to Open with its engine in place, so the words can still be
    // sent or discarded.
    EXPECT_EQ(pill->phase, PillPhase::Open);
    EXPECT_EQ(pill->take->kept_error, "engine gone");
    // With the finish kind gone, a late finalize for the failed flush is refused as stale and
    // can't end the reopened take.
    EXPECT_FALSE(pill->take->finish_kind || pill->take->pending_flush || pill->take->warming_since);
    EXPECT_TRUE(pill->take->engine.has_value());
  }
}

}  // namespace
}  // namespace quillon
