/*
 * Drives the three dispatcher operations through a rig that records log lines, lens calls and
 * shell events. Each test sets the pill's fields directly, makes one or more calls and reads the
 * state back. The cases follow a press through its phases: a release from Pressed, Hold, Open,
 * Idle or Finishing, then the replay after teardown, then the hands-free toggle. What is queued
 * during Finishing in one group is what the replay group consumes.
 */
#include "pill/pill_release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kPress = 4;
constexpr AttemptId kPillReleaseAttempt = 3;

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

using test::PillView;

// The rig with a running local backend, which holds a send at its flush watchdog, so the take stays
// where the release left it.
struct ReleaseRig : test::PillRig {
  ReleaseRig() { *state().backend.lock() = ListenBackend{LocalListenBackend{}}; }

  // A take of press kPress in `phase`, summoned `held` before now (none: no summon instant), with an
  // engine so that every snapshot shows as a "doc" event.
  void set_take(PillPhase phase, PressSource source, std::optional<milliseconds> held = milliseconds(0)) {
    // The guard lives until the function returns, so the whole take appears under one lock.
    auto pill = state().pill->lock();
    pill->phase = phase;
    pill->press_id = kPress;
    pill->press_source = source;
    pill->attempt = kPillReleaseAttempt;
    pill->take.emplace().engine.emplace();
    // A negative `held` puts the summon after the rig's current time. Without a value
    // `summoned_at` is left untouched.
    if (held) pill->summoned_at = clock_now - *held;
  }
  // Writes the queue fields directly, without a summon. The source is what marks a press as
  // queued; the id alone does not.
  void queue_press(std::uint64_t id, PressSource source, bool release) {
    auto pill = state().pill->lock();
    pill->queued_press_id = id;
    pill->queued_press_source = source;
    pill->queued_release = release;
  }
  std::size_t docs() {
    std::size_t n = 0;
    for (const std::string& event : pill_events())
      if (event.find("\"kind\":\"doc\"") != std::string::npos) ++n;
    return n;
  }
  // A send was accepted: the take waits for its flush.
  bool sent() {
    // Both parts are needed: a discard also counts as a finish request, but it leaves no flush
    // pending.
    const PillView now = pill();
    return now.finish_kind == FinishKind::Commit && now.pending_flush.has_value();
  }
};

TEST(PillRelease, TapOrHoldByTheSourceAndTheTimeSinceTheSummon) {
  struct Case {
    const char* name;
    PressSource source;
    std::optional<milliseconds> held;  // none: no summon instant recorded
    bool hold_release;
    PillPhase expected;
  };
  // The window is closed at its lower end: 349 ms is a tap and 350 ms a hold. A missing summon
  // instant counts as held, while one in the future counts as a tap. With hold release off, even 2
  // s opens the pill. For the Tap and Held sources the duration is not looked at, so a release
  // from Pressed opens.
  const Case cases[] = {
      {"shortcut 349 ms", PressSource::Shortcut, milliseconds(349), true, PillPhase::Open},
      {"shortcut 350 ms", PressSource::Shortcut, milliseconds(350), true, PillPhase::Hold},
      {"shortcut 2 s, hold release off", PressSource::Shortcut, milliseconds(2000), false, PillPhase::Open},
      {"shortcut, summon instant in the future", PressSource::Shortcut, milliseconds(-5), true, PillPhase::Open},
      {"shortcut, no summon instant", PressSource::Shortcut, std::nullopt, true, PillPhase::Hold},
      {"modifier tap held 2 s", PressSource::Tap, milliseconds(2000), true, PillPhase::Open},
      {"held key still Pressed (hold release was off at summon)", PressSource::Held, milliseconds(2000), true,
       PillPhase::Open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseRig rig;
    rig.state().settings->lock()->insert_hold_release = c.hold_release;
    rig.set_take(PillPhase::Pressed, c.source, c.held);

    pill_release(*rig.app, rig.env, kPress);

    EXPECT_EQ(rig.pill().phase, c.expected);
    EXPECT_EQ(rig.sent(), c.expected == PillPhase::Hold);
    // The snapshot is emitted once whether the release opens the pill or sends the take.
    EXPECT_EQ(rig.docs(), 1u);
  }
}

TEST(PillRelease, ATapAppliesThePendingSelectionAndAHoldDropsIt) {
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "hold" : "tap");
    ReleaseRig rig;
    // 400 ms and 100 ms fall on either side of the 350 ms window. The hold case also relies on
    // `insert_hold_release` being on in the rig's settings.
    rig.set_take(PillPhase::Pressed, PressSource::Shortcut, milliseconds(hold ? 400 : 100));
    rig.state().pill->lock()->take->pending_lens = LensRead{"old words", "ax"};

    pill_release(*rig.app, rig.env, kPress);

    EXPECT_EQ(count_of(rig.lens.calls(), "capture_selection"), hold ? 0u : 1u);
    // After a tap the value is still there because the rig's lens only records the call. After a
    // hold `pill_release` itself has cleared it.
    EXPECT_EQ(rig.pill().pending_lens.has_value(), !hold);
    EXPECT_EQ(rig.docs(), 1u);
  }
}

TEST(PillRelease, AReleaseInHoldOrOpenSends) {
  for (PillPhase phase : {PillPhase::Hold, PillPhase::Open}) {
    ReleaseRig rig;
    rig.set_take(phase, PressSource::Held);
    // From these phases the time since the summon plays no part: the release goes straight to a
    // commit.
    pill_release(*rig.app, rig.env, kPress);
    EXPECT_TRUE(rig.sent());
    EXPECT_EQ(rig.pill().phase, phase) << "the finish request never moves the phase";
  }
}

TEST(PillRelease, AReleaseOfAnOlderPressIsLoggedAndChangesNothing) {
  ReleaseRig rig;
  rig.set_take(PillPhase::Open, PressSource::Shortcut);

  // The check is for a different id, not a lower one, so 5 against owner 4 is stale. It returns
  // before the snapshot and the send.
  pill_release(*rig.app, rig.env, kPress + 1);

  EXPECT_EQ(rig.record.calls(), std::vector<std::string>{"log pill: stale release ignored (press 5 \u2260 owner 4)"});
  EXPECT_EQ(rig.pill().phase, PillPhase::Open);
  EXPECT_FALSE(rig.sent());
  EXPECT_EQ(rig.docs(), 0u) << "no snapshot";
}

TEST(PillRelease, WhileIdleNothingChanges) {
  ReleaseRig rig;
  // The stale check applies only to active phases, so an idle pill ignores the release without a
  // log line.
  pill_release(*rig.app, rig.env, kPress);
  EXPECT_EQ(rig.pill().phase, PillPhase::Idle);
  EXPECT_TRUE(rig.record.calls().empty());
}

TEST(PillRelease, WhileFinishingOnlyTheReleaseOfTheQueuedPressIsQueued) {
  ReleaseRig rig;
  rig.set_take(PillPhase::Finishing, PressSource::Shortcut);
  // The take's own press is 4, yet 9 is not reported as stale, because Finishing does not count as
  // active. The release is compared with the queued press instead, and it needs both a queued
  // source and a matching id.
  pill_release(*rig.app, rig.env, 9);
  EXPECT_FALSE(rig.pill().queued_release) << "no press queued";

  rig.queue_press(9, PressSource::Shortcut, false);
  pill_release(*rig.app, rig.env, 8);
  EXPECT_FALSE(rig.pill().queued_release) << "not the queued press";
  pill_release(*rig.app, rig.env, 9);
  EXPECT_TRUE(rig.pill().queued_release);
  EXPECT_EQ(rig.pill().phase, PillPhase::Finishing);
  EXPECT_FALSE(rig.sent());
}

TEST(PillTeardownReplay, ReturnsToIdleAndReplaysTheQueuedPressAndRelease) {
  ReleaseRig rig;
  rig.set_take(PillPhase::Finishing, PressSource::Tap);
  rig.state().pill->lock()->take->engine.reset();
  rig.queue_press(9, PressSource::Tap, true);

  // The order matters: the phase returns to Idle and the queue is emptied under the lock, then the
  // press is summoned, and only then is its release applied. The summon makes 9 the owner, so the
  // release of 9 matches.
  pill_teardown_replay(*rig.app, rig.env);

  const PillView state = rig.pill();
  EXPECT_EQ(state.queued_press_source, std::nullopt);
  EXPECT_FALSE(state.queued_release);
  EXPECT_FALSE(state.queued_hands_free_toggle);
  // The replayed press became a take, and its queued release opened it at once (a tap).
  EXPECT_EQ(state.phase, PillPhase::Open);
  EXPECT_EQ(state.press_id, 9u);
  // A stale line here would mean that the release ran before the press had become the owner.
  EXPECT_TRUE(rig.record.starting_with("log pill: stale release").empty());
  EXPECT_TRUE(rig.record.starting_with("log hands-free").empty());
}

TEST(PillTeardownReplay, LeavesATakeThatIsNotFinishingAlone) {
  ReleaseRig rig;
  rig.set_take(PillPhase::Open, PressSource::Tap);
  // Nothing is queued either, so the call ends after reading the queue. Only Finishing is moved to
  // Idle.
  pill_teardown_replay(*rig.app, rig.env);
  EXPECT_EQ(rig.pill().phase, PillPhase::Open);
  EXPECT_TRUE(rig.record.calls().empty());
}

TEST(PillTeardownReplay, AppliesAQueuedHandsFreeToggleAndShowsItsRefusal) {
  ReleaseRig rig;
  // Replaces the rig's toggle with one that notes the call and then refuses, to exercise the error
  // path.
  rig.env.start_or_stop_listening = [&rig](const Application&) -> Result<bool> {
    rig.record.note("start_or_stop_listening");
    return make_error("finishing the previous dictation \u2014 try again");
  };
  rig.set_take(PillPhase::Finishing, PressSource::Tap);
  rig.state().pill->lock()->queued_hands_free_toggle = true;

  pill_teardown_replay(*rig.app, rig.env);

  // No press is queued, so nothing follows the toggle: these two entries are the full record.
  EXPECT_EQ(rig.record.calls(),
            (std::vector<std::string>{"log hands-free toggle applied after teardown", "start_or_stop_listening"}));
  EXPECT_EQ(rig.pill().phase, PillPhase::Idle);
  EXPECT_FALSE(rig.pill().queued_hands_free_toggle);
  // The refusal reaches the user as a single event whose payload is the message as a JSON string.
  const auto errors = rig.shell.sent_named("app_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload_json, "\"finishing the previous dictation \u2014 try again\"");
}

TEST(PillHandsFreeToggle, WhileIdleListeningTogglesAtOnce) {
  ReleaseRig rig;
  pill_hands_free_toggle(*rig.app, rig.env, 6);
  // The press mark is cleared before the phase is even read, so this entry comes first on every
  // path.
  EXPECT_EQ(rig.record.calls(), (std::vector<std::string>{"clear_press 6", "start_or_stop_listening"}));
  EXPECT_TRUE(rig.state().listening->load());
  EXPECT_TRUE(rig.shell.sent_named("app_error").empty());
}

TEST(PillHandsFreeToggle, WhileFinishingItIsQueuedInPlaceOfAQueuedPress) {
  ReleaseRig rig;
  rig.set_take(PillPhase::Finishing, PressSource::Tap);
  rig.queue_press(9, PressSource::Tap, true);

  // The toggle takes the place of the waiting press 9: its source and release are cleared, so the
  // later replay will toggle listening and summon nothing.
  pill_hands_free_toggle(*rig.app, rig.env, 7);

  EXPECT_EQ(rig.record.calls(),
            (std::vector<std::string>{"clear_press 7", "log hands-free toggle queued behind pill teardown"}));
  const PillView state = rig.pill();
  EXPECT_TRUE(state.queued_hands_free_toggle);
  EXPECT_EQ(state.queued_press_source, std::nullopt);
  EXPECT_FALSE(state.queued_release);
  EXPECT_EQ(state.phase, PillPhase::Finishing);
}

TEST(PillHandsFreeToggle, ATakeInTheWayIsDiscardedAndFlipsTheResume) {
  for (PillPhase phase : {PillPhase::Pressed, PillPhase::Hold, PillPhase::Open}) {
    for (bool resume : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(phase)) + (resume ? " resume" : ""));
      ReleaseRig rig;
      // All three phases count as active, so each takes the discard path.
      rig.set_take(phase, PressSource::Tap);
      {
        auto pill = rig.state().pill->lock();
        pill->take->engine.reset();
        pill->take->resume_listening = resume;
      }

      pill_hands_free_toggle(*rig.app, rig.env, 8);

      const PillView state = rig.pill();
      // The flip carries the toggle: a take that would not have resumed listening now will, and
      // the other way round.
      EXPECT_EQ(state.resume_listening, !resume);
      EXPECT_TRUE(state.finish_requested_at.has_value()) << "the discard was accepted";
      // A discard has no text to wait for, unlike the commit that `sent` looks for.
      EXPECT_FALSE(state.pending_flush.has_value());
      const std::vector<std::string> calls = rig.record.calls();
      // The finish request may record entries of its own, so only the first two are fixed.
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[0], "clear_press 8");
      EXPECT_EQ(calls[1], "log hands-free toggle via pill discard");
      // Listening is not switched directly here; the flipped flag leaves that to finalize.
      EXPECT_EQ(count_of(calls, "start_or_stop_listening"), 0u);
    }
  }
}

}  // namespace
}  // namespace quillon
