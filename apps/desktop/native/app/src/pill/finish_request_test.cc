#include "pill/finish_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ingest/ingest_loop.h"
#include "listening/millis_variable.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

constexpr AttemptId kFinishRequestAttempt = 3;
const FrontApp kRequestEditor{"Editor", 100, "org.example.editor"};
const FieldPin kRequestField{"field-1", "window-1"};

using test::PillView;

// An engine that loads until the test says it is ready.
struct SwitchedReadiness final : EngineReadiness {
  bool is_ready() const override { return ready.load(); }
  std::atomic<bool> ready{false};
};

// A lens whose word restoration answers what the test set and may run a step of the test first.
struct ScriptedLens final : LensOperations {
  void read_at_summon(const SummonReadRequest&, SummonReadSender) override {}
  void capture_selection(const Application&) override {}
  std::string restore_original_words(const LensRead&, const std::vector<std::string>&) override {
    if (during_restore) during_restore();
    return restored;
  }
  void lens_write(const Application&, LensWriteJob) override {}
  std::string restored;
  std::function<void()> during_restore;
};

// An open take of attempt kFinishRequestAttempt over kRequestField of kRequestEditor, on the current ListenId, with an engine. A
// running local backend holds an accepted send at its flush watchdog.
struct FinishRig : test::PillRig {
  FinishRig() {
    *state().backend.lock() = ListenBackend{LocalListenBackend{}};
    targets.set_front_app(kRequestEditor);
    targets.set_field(FieldRead{.pin = kRequestField});
    auto pill = state().pill->lock();
    pill->phase = PillPhase::Open;
    pill->press_id = 1;
    pill->attempt = kFinishRequestAttempt;
    pill->take.emplace().engine.emplace();
    pill->take->front_app = kRequestEditor;
    pill->take->field_pin = kRequestField;
  }

  RequestOrigin origin() const { return RequestOrigin{listen_id().load(), kFinishRequestAttempt}; }
  void send(std::optional<RequestOrigin> from = std::nullopt) {
    pill_finish_request(*app, env, FinishKind::Commit, from);
  }
  // A send was accepted: the take waits for its flush.
  bool sent() {
    const PillView now = pill();
    return now.finish_kind == FinishKind::Commit && now.pending_flush.has_value();
  }
  std::vector<std::string> logs() { return record.starting_with("log "); }
  std::string last_event() {
    const std::vector<std::string> events = pill_events();
    return events.empty() ? "" : events.back();
  }
};

std::size_t calls_starting(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::ranges::count_if(calls, [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

std::string target_changed(const std::string& message) {
  return "pill:{\"kind\":\"target_changed\",\"message\":\"" + message + "\"}";
}

TEST(FinishRequest, DoesNothingWhileIdleOrFinishing) {
  for (PillPhase phase : {PillPhase::Idle, PillPhase::Finishing}) {
    for (FinishKind kind : {FinishKind::Commit, FinishKind::Discard}) {
      FinishRig rig;
      rig.state().pill->lock()->phase = phase;
      pill_finish_request(*rig.app, rig.env, kind, rig.origin());
      EXPECT_FALSE(rig.pill().finish_kind.has_value());
      EXPECT_FALSE(rig.pill().finish_requested_at.has_value());
      EXPECT_TRUE(rig.record.calls().empty());
      EXPECT_TRUE(rig.targets.calls().empty());
    }
  }
}

TEST(FinishRequest, ARequestSpokenInAnEarlierTakeIsDroppedWithItsLine) {
  struct Case {
    const char* name;
    std::uint64_t listen_back;
    AttemptId attempt;
  };
  const Case cases[] = {{"older ListenId", 1, kFinishRequestAttempt}, {"older attempt", 0, kFinishRequestAttempt - 1}};
  for (const Case& c : cases) {
    for (FinishKind kind : {FinishKind::Commit, FinishKind::Discard}) {
      SCOPED_TRACE(c.name);
      FinishRig rig;
      const RequestOrigin stale{listen_id().load() - c.listen_back, c.attempt};
      EXPECT_FALSE(origin_is_current(*rig.app, stale));
      pill_finish_request(*rig.app, rig.env, kind, stale);
      EXPECT_EQ(rig.logs(), std::vector<std::string>{"log pill: stale finish request dropped (origin superseded)"});
      EXPECT_FALSE(rig.pill().finish_kind.has_value());
      EXPECT_TRUE(rig.pill().formed.has_value()) << "no words lost";
    }
  }
  FinishRig rig;
  EXPECT_TRUE(origin_is_current(*rig.app, std::nullopt));
  EXPECT_TRUE(origin_is_current(*rig.app, rig.origin()));
  rig.state().pill->lock()->phase = PillPhase::Finishing;
  EXPECT_FALSE(origin_is_current(*rig.app, rig.origin()));
}

TEST(FinishRequest, ATakeThatMovesOnBeforeTheCommitStepDropsTheSendWithTheCommitLine) {
  FinishRig rig;
  ScriptedLens lens;
  lens.restored = "new words";
  rig.env.lens = &lens;
  rig.state().pill->lock()->take->lens_capture = LensRead{"old words", "copy"};
  const RequestOrigin spoken = rig.origin();
  // The spoken command's take ends while the send is still checking the focus.
  lens.during_restore = [] { listen_id().fetch_add(1); };

  rig.send(spoken);

  EXPECT_EQ(rig.logs(), std::vector<std::string>{"log pill: stale commit request dropped (origin superseded)"});
  EXPECT_FALSE(rig.pill().finish_kind.has_value());
  EXPECT_FALSE(rig.pill().pending_flush.has_value());
}

TEST(FinishRequest, ASendWithTheFocusWhereItWasGoesToTheBackendUnderTheWatchdog) {
  FinishRig rig;
  rig.state().pill->lock()->take->warming_since = rig.clock_now;
  rig.send(rig.origin());

  ASSERT_TRUE(rig.sent());
  const PillView state = rig.pill();
  EXPECT_EQ(state.finish_requested_at, rig.clock_now);
  EXPECT_FALSE(state.target_warned);
  EXPECT_EQ(state.phase, PillPhase::Open) << "finalize moves the phase, not the request";
  EXPECT_EQ(rig.targets.calls(), (std::vector<std::string>{"front_app", "check_field_pin field-1"}));
  rig.waits.await_begun(1);
  EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>{milliseconds(4000)});

  // A second send before the flush landed replaces the pending flush and keeps the warming wait.
  const FlushId first = *state.pending_flush;
  rig.send();
  EXPECT_GT(*rig.pill().pending_flush, first);
  EXPECT_EQ(rig.pill().warming_since, rig.clock_now);

  // A discard clears both, and the kept error.
  rig.state().pill->lock()->take->kept_error = "engine failed";
  pill_finish_request(*rig.app, rig.env, FinishKind::Discard, std::nullopt);
  const PillView discarded = rig.pill();
  EXPECT_FALSE(discarded.warming_since.has_value());
  EXPECT_FALSE(discarded.kept_error.has_value());
  EXPECT_FALSE(discarded.pending_flush.has_value());
}

TEST(FinishRequest, ASendWithNoRunningBackendFinalizesAtOnce) {
  FinishRig rig;
  *rig.state().backend.lock() = std::nullopt;
  rig.send();
  EXPECT_EQ(rig.pill().phase, PillPhase::Finishing);
  EXPECT_EQ(rig.record.starting_with("hotkey"), std::vector<std::string>{"hotkey 2"});
  EXPECT_TRUE(rig.waits.durations().empty()) << "no watchdog";
}

TEST(FinishRequest, TheWatchdogWaitsTheBackendsFinishBudget) {
  struct Case {
    const char* name;
    ListenBackend backend;
    milliseconds expected;
  };
  auto streaming = std::make_shared<StreamingTakeState>();
  *streaming->budget.lock() = milliseconds(400);
  const Case cases[] = {
      {"local: the flush fallback", ListenBackend{LocalListenBackend{}}, milliseconds(4000)},
      {"streaming: the finish budget", ListenBackend{streaming}, milliseconds(3600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    *rig.state().backend.lock() = c.backend;
    rig.send();
    rig.waits.await_begun(1);
    EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>{c.expected});
  }
}

TEST(FinishRequest, TheFirstSendAfterTheFocusMovedWarnsAndTheSecondGoesToTheNewField) {
  const FieldPin other{"field-2", "window-1"};
  struct Case {
    const char* name;
    std::optional<FrontApp> front;
    FieldCheck check;
    std::optional<FieldPin> read;
    const char* log;  // "" for none
    const char* message;
  };
  const Case cases[] = {
      {"another app", FrontApp{"Browser", 200, "org.example.browser"}, FieldCheck::Match,
       FieldPin{"field-9", "window-9"}, "", "focus moved to Browser \u2014 send again to confirm"},
      {"no focus", kRequestEditor, FieldCheck::NoFocus, std::nullopt, "log pill: field_changed_warn (NoFocus)",
       "no field has focus \u2014 click where the words should go, then send again"},
      {"another window", kRequestEditor, FieldCheck::WindowChanged, FieldPin{"field-3", "window-3"},
       "log pill: field_changed_warn (WindowChanged)",
       "a different window has focus \u2014 send again to insert there"},
      {"another field", kRequestEditor, FieldCheck::ElementChanged, other, "log pill: field_changed_warn (ElementChanged)",
       "the field you dictated into changed \u2014 send again to insert here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    rig.targets.set_front_app(c.front);
    rig.targets.set_check(c.check);
    rig.targets.set_field(FieldRead{.pin = c.read});

    rig.send();

    EXPECT_EQ(rig.last_event(), target_changed(c.message));
    EXPECT_EQ(rig.logs(), *c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    PillView state = rig.pill();
    EXPECT_TRUE(state.target_warned);
    EXPECT_EQ(state.front_app, c.front);
    EXPECT_EQ(state.field_pin, c.read);
    EXPECT_FALSE(rig.sent());

    // The user clicked into the field of their choice: the confirmed send goes there, unchecked.
    rig.targets.set_field(FieldRead{.pin = other});
    const std::size_t checks = calls_starting(rig.targets.calls(), "check_field_pin");
    rig.send();
    EXPECT_TRUE(rig.sent());
    state = rig.pill();
    EXPECT_EQ(state.front_app, c.front);
    EXPECT_EQ(state.field_pin, other);
    EXPECT_EQ(calls_starting(rig.targets.calls(), "check_field_pin"), checks);
  }
}

TEST(FinishRequest, AConfirmedSendWithoutAFieldPinGoesToTheAppAlone) {
  FinishRig rig;
  rig.state().pill->lock()->take->target_warned = true;
  rig.targets.set_field(FieldRead{});
  rig.send();
  EXPECT_EQ(rig.logs(), std::vector<std::string>{
                            "log pill: confirmed send has no field pin (AX-less target) \u2014 app-level pin only"});
  EXPECT_TRUE(rig.sent());
  EXPECT_EQ(rig.pill().front_app, kRequestEditor);
  EXPECT_FALSE(rig.pill().field_pin.has_value());
}

TEST(FinishRequest, AConfirmedSendWithNoAppInFrontAsksForAClick) {
  FinishRig rig;
  rig.state().pill->lock()->take->target_warned = true;
  rig.targets.set_front_app(std::nullopt);
  rig.send();
  EXPECT_EQ(rig.last_event(), target_changed("no app has focus \u2014 click where the words should go, then send"));
  EXPECT_FALSE(rig.sent());
  EXPECT_EQ(rig.pill().front_app, kRequestEditor);
}

TEST(FinishRequest, AConfirmedSendIntoAPasswordFieldIsBlockedAndTheTakeStaysOpen) {
  FinishRig rig;
  rig.state().pill->lock()->take->engine->push_typed_text("dear diary");
  rig.state().pill->lock()->take->target_warned = true;
  const std::string words = *rig.pill().formed;
  ASSERT_FALSE(words.empty());
  rig.targets.set_front_app(FrontApp{"Bank", 300, "org.example.bank"});
  rig.targets.set_field(FieldRead{.pin = FieldPin{"password", "login"}, .secure = true});

  rig.send();

  EXPECT_EQ(rig.last_event(),
            "pill:{\"kind\":\"blocked\",\"message\":\"secure field \u2014 dictation disabled here\"}");
  PillView state = rig.pill();
  EXPECT_FALSE(rig.sent());
  EXPECT_EQ(state.phase, PillPhase::Open);
  EXPECT_TRUE(state.target_warned);
  EXPECT_EQ(state.front_app, kRequestEditor) << "nothing stored";
  EXPECT_EQ(state.field_pin, kRequestField);
  EXPECT_EQ(state.formed, words);

  // The next send reads the focus again.
  rig.targets.set_field(FieldRead{.pin = FieldPin{"notes", "main"}});
  rig.send();
  EXPECT_TRUE(rig.sent());
  EXPECT_EQ(rig.pill().field_pin, (FieldPin{"notes", "main"}));
  EXPECT_EQ(rig.pill().front_app, (FrontApp{"Bank", 300, "org.example.bank"}));
}

TEST(FinishRequest, ALensTakeWarnsOnceWhenItsSelectionChanged) {
  struct Case {
    const char* name;
    std::optional<FrontApp> pill_app;
    FieldRead now;
    const char* message;  // "" : the send goes on
  };
  const Case cases[] = {
      {"same selection, other line breaks", kRequestEditor,
       FieldRead{.pin = kRequestField, .selected_text = "one\r\ntwo\rthree"}, ""},
      {"changed", kRequestEditor, FieldRead{.pin = kRequestField, .selected_text = "one two"},
       "selection changed in Editor \u2014 send again to replace what's selected now"},
      {"no selected text", kRequestEditor, FieldRead{.pin = kRequestField},
       "selection is gone in Editor \u2014 send again to insert at the caret"},
      {"no focused element", std::nullopt, FieldRead{.selected_text = "one"},
       "selection is gone in the app \u2014 send again to insert at the caret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    rig.lens.set_restored("new words");
    {
      auto pill = rig.state().pill->lock();
      pill->take->front_app = c.pill_app;
      pill->take->lens_capture = LensRead{"one\ntwo\nthree", "ax"};
    }
    rig.targets.set_field(c.now);

    rig.send();

    if (!*c.message) {
      EXPECT_TRUE(rig.sent());
      continue;
    }
    EXPECT_FALSE(rig.sent());
    EXPECT_EQ(rig.last_event(), target_changed(c.message));
    EXPECT_EQ(rig.logs(), std::vector<std::string>{"log lens_selection_changed_warn"});
    EXPECT_TRUE(rig.pill().selection_warned);
    rig.send();
    EXPECT_TRUE(rig.sent()) << "one warning, then the send goes on";
  }

  FinishRig copied;
  copied.state().pill->lock()->take->lens_capture = LensRead{"one", "copy"};
  copied.lens.set_restored("new words");
  copied.targets.set_field(FieldRead{.pin = kRequestField, .selected_text = "other"});
  copied.send();
  EXPECT_TRUE(copied.sent()) << "only a selection read through accessibility is compared";
}

TEST(FinishRequest, ALensSendThatChangesNothingIsHeldBackWithAHint) {
  struct Case {
    const char* restored;
    const char* hint;  // "" : the send goes on
  };
  const Case cases[] = {
      {"keep these words", "no changes yet \u2014 the selection stays as it is (esc to dismiss)"},
      {" \n\n ", "buffer is empty \u2014 nothing to replace with (esc leaves the selection)"},
      {"keep these words ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restored);
    FinishRig rig;
    rig.state().pill->lock()->take->lens_capture = LensRead{"keep these words", "copy"};
    rig.lens.set_restored(c.restored);

    rig.send();

    EXPECT_EQ(calls_starting(rig.lens.calls(), "restore"), 1u);
    if (!*c.hint) {
      EXPECT_TRUE(rig.sent());
      continue;
    }
    EXPECT_FALSE(rig.sent());
    EXPECT_EQ(rig.logs(), std::vector<std::string>{"log lens_noop_send"});
    EXPECT_EQ(rig.last_event(), std::string("pill:{\"kind\":\"hint\",\"message\":\"") + c.hint + "\"}");
    EXPECT_EQ(rig.pill().phase, PillPhase::Open);
  }
}

// The watchdog fired while the engine was still loading: it looks again until the engine is ready,
// then finalizes; or until the warming ceiling, then keeps the take open with what landed.
TEST(FlushWatchdog, StandsDownWhileTheEngineLoadsAndCutsAtTheWarmingCeiling) {
  test::ScopedEnv ceiling(kWarmingCeilingVariable, "1000");
  for (bool ready_in_time : {true, false}) {
    SCOPED_TRACE(ready_in_time ? "ready in time" : "still loading at the ceiling");
    FinishRig rig;
    auto readiness = std::make_shared<SwitchedReadiness>();
    auto take = std::make_shared<StreamingTakeState>();
    take->readiness = readiness;
    *take->budget.lock() = milliseconds(0);
    *rig.state().backend.lock() = ListenBackend{take};
    rig.send();
    const FlushId flush = *rig.pill().pending_flush;

    rig.waits.await_begun(1);
    rig.advance(milliseconds(600));
    rig.waits.release();  // the budget passed: the engine still loads
    rig.waits.await_begun(2);
    rig.advance(milliseconds(400));
    if (ready_in_time) readiness->ready.store(true);
    rig.waits.release();
    rig.app->join_workers();

    EXPECT_EQ(rig.waits.durations(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(250)}));
    std::vector<std::string> expected{"log pill: flush watchdog stood down \u2014 engine loading or decoding (flush " +
                                      std::to_string(flush) + ")"};
    if (!ready_in_time)
      expected.push_back("log pill: flush watchdog cut flush " + std::to_string(flush) + " with a decode outstanding");
    EXPECT_EQ(rig.record.starting_with("log pill: flush watchdog"), expected);
    const PillView state = rig.pill();
    if (ready_in_time) {
      EXPECT_EQ(rig.record.starting_with("hotkey 2"), std::vector<std::string>{"hotkey 2"}) << "torn down";
      EXPECT_EQ(state.phase, PillPhase::Finishing);
    } else {
      // Like a flush that landed with a note: the take stays open with its words.
      EXPECT_TRUE(rig.record.starting_with("hotkey").empty());
      EXPECT_EQ(state.phase, PillPhase::Open);
      EXPECT_EQ(state.kept_error, "the finish ran out of time \u2014 the tail may be missing");
      EXPECT_TRUE(state.formed.has_value());
      EXPECT_EQ(rig.last_event(),
                "pill:{\"kind\":\"error\",\"message\":\"the finish ran out of time \u2014 the tail may be missing "
                "\u2014 Super+Return inserts what landed, Esc discards\"}");
    }
  }
}

TEST(FlushWatchdog, AFlushThatLandedLeavesTheBackendAlone) {
  FinishRig rig;
  auto take = std::make_shared<StreamingTakeState>();
  take->readiness = std::make_shared<SwitchedReadiness>();  // never ready
  *rig.state().backend.lock() = ListenBackend{take};
  rig.send();
  rig.waits.await_begun(1);
  // The ingest loop finalized the take first.
  {
    auto pill = rig.state().pill->lock();
    pill->take->finish_kind.reset();
    pill->take->pending_flush.reset();
    pill->phase = PillPhase::Idle;
  }
  rig.waits.release();
  rig.app->join_workers();
  EXPECT_EQ(rig.waits.durations().size(), 1u);
  EXPECT_TRUE(rig.record.starting_with("log pill: flush watchdog").empty());
}

}  // namespace
}  // namespace quillon
