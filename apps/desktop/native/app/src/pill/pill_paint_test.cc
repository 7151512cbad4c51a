/*
 * Runs the paint thread's body on the test's own thread against a rig that records logs and pill
 * events and stands in for the desktop shell. A test sends a field read through a channel and
 * calls pill_summon_paint, which decides and then queues the showing; run_main_thread later
 * carries the queued work out. The gap between those two steps lets a test look at the state in
 * between or close the panel there. The commit counter and the panel epoch are reached without an
 * application, so they outlive a rig, and tests that raise the counter put it back to zero.
 */
#include "pill/pill_paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pill/pill_delivery.h"
#include "pill/pill_panel_release.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"
#include "state/settings_row.h"

namespace quillon {
namespace {

using test::PillRig;

constexpr AttemptId kPillPaintAttempt = 3;
const platform::ScreenRect kScreen{0, 0, 1440, 900};
// Compared whole with the emitted event, so a change to the tip's wording must be made here too.
// The second piece needs its own delimiter because the text contains a parenthesis followed by a
// quote, which would end a plain raw string.
const std::string kTip =
    R"(pill:{"kind":"hint","message":"tip: a dedicated push-to-talk key summons the instant you press — )"
    R"js(Settings → Dictation (right Alt works well)"})js";

// A pressed take whose panel has not been shown yet, the state in which the paint decision says
// yes. GoogleTest builds a new fixture for each test, so a test starts with its own rig.
struct PillPaint : ::testing::Test {
  PillPaint() {
    auto pill = rig.state().pill->lock();
    pill->attempt = kPillPaintAttempt;
    pill->phase = PillPhase::Pressed;
    pill->take.emplace().engine.emplace();
  }

  // Runs the paint thread's body for kPillPaintAttempt on this thread, the read already sent.
  void paint(SummonRead read) {
    // With the read already in the channel the wait ends at once, and no waiter for a late read is
    // started.
    auto [reply, reads] = make_channel<SummonRead>();
    ASSERT_TRUE(reply.send(std::move(read)));
    pill_summon_paint(*rig.app, rig.env, std::move(reads), kPillPaintAttempt, rig.clock_now, std::stop_token());
  }
  // Runs what was queued for the main thread.
  void run_main_thread() {
    (void)rig.shell.run([] { return ok_status(); },
                        [&](platform::RunEvent event) {
                          // Ends the loop as soon as it is ready; the tests rely on work posted
                          // earlier having run by the time run returns.
                          if (event == platform::RunEvent::Ready) rig.shell.request_exit(0);
                        });
  }
  std::vector<std::string> log_lines() { return rig.record.starting_with("log "); }
  // The panel is placed in logical units, while this is in physical pixels; the expected values
  // treat the two as equal.
  platform::PhysicalPosition panel_position() { return rig.shell.window("pill")->outer_position; }
  platform::PhysicalSize panel_size() { return rig.shell.window("pill")->inner_size; }

  PillRig rig;
};

TEST_F(PillPaint, ShowsTheTakesPanelOnceAndSnapshotsARunningTake) {
  struct Case {
    const char* name;
    AttemptId attempt;
    PanelState panel_state;
    PillPhase phase;
    bool shown;
    bool snapshot;
  };
  // Showing needs a matching attempt and a panel not shown yet; the snapshot also needs an active
  // phase. So the idle take is shown without a snapshot, while a pill at attempt 4 refuses the
  // paint for attempt 3.
  const Case cases[] = {
      {"running take", kPillPaintAttempt, PanelState::NotShown, PillPhase::Open, true, true},
      {"failed summon shows its error", kPillPaintAttempt, PanelState::NotShown, PillPhase::Idle, true, false},
      {"a newer take", kPillPaintAttempt + 1, PanelState::NotShown, PillPhase::Pressed, false, false},
      {"already decided", kPillPaintAttempt, PanelState::Shown, PillPhase::Pressed, false, false},
      {"closed before the decision", kPillPaintAttempt, PanelState::Closed, PillPhase::Finishing, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillRig local;
    {
      // The guard must be gone before the paint call, which locks the same pill state on this
      // thread.
      auto pill = local.state().pill->lock();
      pill->attempt = c.attempt;
      pill->panel_state = c.panel_state;
      pill->phase = c.phase;
      pill->take.emplace().engine.emplace();
    }
    auto [reply, reads] = make_channel<SummonRead>();
    ASSERT_TRUE(reply.send(SummonRead{}));
    pill_summon_paint(*local.app, local.env, std::move(reads), kPillPaintAttempt, local.clock_now, std::stop_token());

    // A refused paint leaves the state as it was: a closed panel stays closed and is not marked
    // shown.
    EXPECT_EQ(local.state().pill->lock()->panel_state, c.shown ? PanelState::Shown : c.panel_state);
    EXPECT_EQ(local.logged("pill_summoned"), c.shown);
    // The whole list is compared, so a tip event would fail it too; that is why the commit counter
    // must be below three here.
    EXPECT_EQ(local.pill_events(),
              c.snapshot ? std::vector<std::string>{R"(pill:{"committed_paras":0,"flow":null,"formed":"","hold":false,)"
                                                    R"("kind":"doc","lens":false,"listening":true,"paragraphs":0,)"
                                                    R"("region":null,"region_prefix_paras":0,"target":null,)"
                                                    R"("variables":[],"words":0})"}
                         : std::vector<std::string>{});
  }
}

TEST_F(PillPaint, QueuedShowPresentsThePanelWithoutFocusAndRegistersItsKeys) {
  paint(SummonRead{});
  EXPECT_FALSE(rig.shell.window("pill")->visible) << "only the main thread shows it";
  run_main_thread();
  const auto window = rig.shell.window("pill");
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->focused) << "the target keeps the keyboard";
  EXPECT_EQ(rig.shell.shortcuts(), (std::vector<std::string>{"cmd+enter", "escape"}));
  // The summon is logged by the paint body, before the queued show has run, hence this order.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"log pill_summoned",
                                                   "log pill panel shown (cmd+enter reg: true, esc reg: true)"}));
}

TEST_F(PillPaint, BlockedTakeGetsNoPanel) {
  SummonRead read;
  // A secure field is dealt with by the summon checks, ahead of the paint decision. The decision
  // itself writes only Shown, so the Closed state expected below comes from the checks.
  read.secure = true;
  paint(read);
  run_main_thread();
  EXPECT_FALSE(rig.shell.window("pill")->visible);
  EXPECT_EQ(rig.state().pill->lock()->panel_state, PanelState::Closed);
  EXPECT_FALSE(rig.logged("pill_summoned"));
}

TEST_F(PillPaint, ShowLosesToACloseAfterTheDecisionAndReportsTakenKeys) {
  rig.shell.fail_shortcut("escape");
  const std::uint64_t epoch = pill_panel_epoch().load();
  // The epochs are compared for equality, so a higher number stands for a stale decision as well
  // as a lower one. The call returns before it touches the window or the keys.
  show_pill_panel(*rig.app, rig.env, epoch + 1);
  EXPECT_FALSE(rig.shell.window("pill")->visible);
  EXPECT_TRUE(rig.shell.shortcuts().empty());

  show_pill_panel(*rig.app, rig.env, epoch);
  EXPECT_TRUE(rig.shell.window("pill")->visible);
  EXPECT_EQ(rig.shell.shortcuts(), std::vector<std::string>{"cmd+enter"});

  // The next take's panel, while the keys are still registered from this one.
  show_pill_panel(*rig.app, rig.env, epoch);
  // cmd+enter is found registered and counts as taken without a second registration; escape is
  // tried again and refused again, so the log line repeats.
  EXPECT_EQ(rig.shell.shortcuts(), std::vector<std::string>{"cmd+enter"});

  // The cast to the desktop shell gives null here, so the call only logs. The epoch is checked
  // before that and must still match.
  show_pill_panel(*rig.base.app, rig.env, epoch);  // windows without a desktop shell
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"log pill panel show skipped (terminal transition won)",
                                                   "log pill panel shown (cmd+enter reg: true, esc reg: false)",
                                                   "log pill panel shown (cmd+enter reg: true, esc reg: false)",
                                                   "log pill panel shown (no shortcut plugin)"}));
}

TEST_F(PillPaint, PanelIsSizedForItsFrameThenPlacedForThatSizeAndShown) {
  rig.shell.set_screens({kScreen});
  rig.state().settings->lock()->pill_style = "cardhud";
  SummonRead read;
  read.caret = CaretRect{400, 800, 2, 18};
  paint(read);
  // The frame is asked for before the show is queued, so the panel never appears at another size.
  EXPECT_EQ(panel_size(), (platform::PhysicalSize{444, 258}));
  EXPECT_FALSE(rig.shell.window("pill")->visible);
  run_main_thread();
  EXPECT_TRUE(rig.shell.window("pill")->visible);
  // Below the caret the panel would reach past 800 + 258 = 1058, beyond the screen's 900, so it
  // goes above: 800 - 258 - 12 = 530.
  EXPECT_EQ(panel_position(), (platform::PhysicalPosition{400, 800 - 258 - 12})) << "wholly above the caret";
}

TEST_F(PillPaint, ReadSlowerThanTheWaitPlacesThePanelInTheCornerAndLandsLater) {
  rig.shell.set_screens({kScreen});
  // The deadline is already reached and nothing has been sent, so the paint goes on without a read
  // and hands the receiver to a worker.
  rig.env.summon_read_wait = std::chrono::milliseconds(0);
  auto [reply, reads] = make_channel<SummonRead>();
  pill_summon_paint(*rig.app, rig.env, std::move(reads), kPillPaintAttempt, rig.clock_now, std::stop_token());
  run_main_thread();
  EXPECT_TRUE(rig.shell.window("pill")->visible);
  // No caret is known yet, so the corner is used: x is 1440 - 444 - 16 = 980.
  EXPECT_EQ(panel_position(), (platform::PhysicalPosition{1440 - 444 - 16, 30}));

  SummonRead late;
  late.caret = CaretRect{100, 100, 2, 18};
  ASSERT_TRUE(reply.send(late));
  // The worker stores the caret on its own thread, so the test polls, taking the lock afresh for
  // each look.
  EXPECT_TRUE(PillRig::eventually([&] { return rig.state().pill->lock()->take->caret_rect == late.caret; }));
}

TEST_F(PillPaint, EscapeBetweenDecisionAndShowLeavesThePanelClosed) {
  rig.shell.set_screens({kScreen});
  SummonRead read;
  read.caret = CaretRect{400, 100, 2, 18};
  paint(read);
  // Closing moves the epoch after the decision was made, so the queued task finds a different
  // number and neither places nor shows the panel.
  pill_hide_panel(*rig.app);  // what Escape's teardown does
  run_main_thread();
  EXPECT_FALSE(rig.shell.window("pill")->visible);
  EXPECT_EQ(panel_position(), (platform::PhysicalPosition{0, 0})) << "a closed take does not move the panel";
  EXPECT_TRUE(rig.shell.shortcuts().empty());
  EXPECT_TRUE(rig.logged("pill panel show skipped (terminal transition won)"));
}

TEST_F(PillPaint, PushToTalkTipComesOnceAfterThreeCommitsAndOnlyWithoutAKey) {
  struct Case {
    const char* name;
    std::uint32_t commits;
    const char* ptt_key;
    PillPhase phase;
    bool tip;
  };
  // The tip needs at least three commits, a key setting of "off" and an active phase. Each refused
  // case breaks one of these; "fn" with five commits shows that more commits do not outweigh a
  // key.
  const Case cases[] = {
      {"two commits", 2, "off", PillPhase::Open, false},
      {"three commits", 3, "off", PillPhase::Open, true},
      {"a push-to-talk key", 3, "right_alt", PillPhase::Pressed, false},
      {"fn as the key", 5, "fn", PillPhase::Pressed, false},
      {"a failed summon", 3, "off", PillPhase::Idle, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillRig local;
    // The counter does not belong to the rig, so a new rig does not reset it and each case sets
    // it.
    successful_pill_commits().store(c.commits);
    local.state().settings->lock()->ptt_key = c.ptt_key;
    {
      auto pill = local.state().pill->lock();
      pill->attempt = kPillPaintAttempt;
      pill->phase = c.phase;
      pill->take.emplace().engine.emplace();
    }
    auto [reply, reads] = make_channel<SummonRead>();
    ASSERT_TRUE(reply.send(SummonRead{}));
    pill_summon_paint(*local.app, local.env, std::move(reads), kPillPaintAttempt, local.clock_now, std::stop_token());
    const std::vector<std::string> events = local.pill_events();
    // Counted rather than compared as a list, because a running take also emits its snapshot.
    EXPECT_EQ(std::count(events.begin(), events.end(), kTip), c.tip ? 1 : 0);
    EXPECT_EQ(local.logged("ptt_offer_shown"), c.tip);
    EXPECT_EQ(local.state().settings->lock()->ptt_offer_shown, c.tip);
    // Reading the store back shows that the flag was saved and not only set in memory.
    EXPECT_EQ(load_settings(*local.state().store->lock()).ptt_offer_shown, c.tip);
  }
  successful_pill_commits().store(0);
}

TEST_F(PillPaint, PushToTalkTipStaysShownAcrossARestart) {
  successful_pill_commits().store(3);
  const auto paint_take = [&](AttemptId attempt) {
    {
      auto pill = rig.state().pill->lock();
      pill->attempt = attempt;
      // A panel already marked shown would be refused, so each take starts again from NotShown.
      pill->panel_state = PanelState::NotShown;
      pill->phase = PillPhase::Open;
    }
    auto [reply, reads] = make_channel<SummonRead>();
    ASSERT_TRUE(reply.send(SummonRead{}));
    pill_summon_paint(*rig.app, rig.env, std::move(reads), attempt, rig.clock_now, std::stop_token());
  };
  paint_take(kPillPaintAttempt);
  // The second take is held back by the flag in memory, the third by the flag loaded from the
  // store.
  paint_take(kPillPaintAttempt + 1);
  // A restart reads the settings back from the store.
  *rig.state().settings->lock() = load_settings(*rig.state().store->lock());
  paint_take(kPillPaintAttempt + 2);
  const std::vector<std::string> events = rig.pill_events();
  EXPECT_EQ(std::count(events.begin(), events.end(), kTip), 1);
  EXPECT_EQ(rig.record.starting_with("log ptt_offer_shown").size(), 1u);
  successful_pill_commits().store(0);
}

TEST_F(PillPaint, TraceLineReportsDispatchToShownOnlyWhenTracing) {
  for (const bool tracing : {false, true}) {
    SCOPED_TRACE(tracing);
    PillRig local;
    test::ScopedEnv trace("QUILLON_TRACE", tracing ? std::optional<std::string>("") : std::nullopt);
    // The phase is left alone because the trace line does not depend on the take being active.
    local.state().pill->lock()->attempt = kPillPaintAttempt;
    auto [reply, reads] = make_channel<SummonRead>();
    ASSERT_TRUE(reply.send(SummonRead{}));
    const PillInstant dispatched = local.clock_now;
    // The interval is measured on the rig's clock, so it is exactly 7 ms however long the test
    // really takes.
    local.advance(std::chrono::milliseconds(7));
    pill_summon_paint(*local.app, local.env, std::move(reads), kPillPaintAttempt, dispatched, std::stop_token());
    EXPECT_EQ(local.record.starting_with("log trace: "),
              tracing ? std::vector<std::string>{"log trace: summon dispatched→shown 7 ms"}
                      : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quillon
