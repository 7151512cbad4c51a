/*
 * Runs each way of closing the panel against a headless shell and checks the four visible results:
 * panel state, epoch, window with shortcuts, and closed events. The fixture starts from a shown
 * panel, and the table cases put it back before each run. The epoch is process-wide and sent
 * events accumulate, so the tests compare differences rather than absolute values.
 */
#include "pill/pill_panel_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell_testing/error_text.h"
#include "shell_testing/headless_test_shell.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

constexpr AttemptId kPillPanelReleaseAttempt = 7;

// A shown panel of take kPillPanelReleaseAttempt: window "pill" visible, its two shortcuts registered.
struct PillPanel : ::testing::Test {
  PillPanel() {
    platform::WindowSpec spec;
    spec.label = "pill";
    spec.visible = true;
    EXPECT_EQ(platform::error_text(shell.create_window(spec)), "");
    EXPECT_EQ(platform::error_text(shell.register_shortcut("cmd+enter")), "");
    EXPECT_EQ(platform::error_text(shell.register_shortcut("escape")), "");
    app = std::make_shared<Application>(base.state, shell);
    set_pill(kPillPanelReleaseAttempt, PillPhase::Finishing);
  }
  // Joins while `base` and `shell` are still alive, because the application's workers use both.
  ~PillPanel() override { app->join_workers(); }

  // Changes only the shared state. The window and the shortcuts stay as they were, so a test that
  // needs them shown must restore them itself.
  void set_pill(AttemptId attempt, PillPhase phase) {
    auto pill = base.state->pill->lock();
    pill->attempt = attempt;
    pill->phase = phase;
    pill->panel_state = PanelState::Shown;
  }
  PanelState panel_state() { return base.state->pill->lock()->panel_state; }
  // Needs both halves of the windowing close: the window invisible and no shortcut left at all.
  bool hidden() { return !shell.window("pill")->visible && shell.shortcuts().empty(); }
  std::size_t closed_events() {
    std::size_t n = 0;
    // An empty label marks an event sent to every window rather than to a single one.
    for (const auto& sent : shell.sent_named("pill"))
      if (sent.label.empty() && sent.payload_json == R"({"kind":"closed"})") ++n;
    return n;
  }

  test::AppFixture base;
  platform::HeadlessTestShell shell;
  AppHandle app;
};

TEST_F(PillPanel, ReleaseClosesOnlyThePanelOfTheTakeThatStillOwnsIt) {
  struct Case {
    const char* name;
    AttemptId pill_attempt;
    PillPhase phase;
    bool closes;
  };
  const Case cases[] = {
      {"same take, finishing", kPillPanelReleaseAttempt, PillPhase::Finishing, true},
      {"same take, idle", kPillPanelReleaseAttempt, PillPhase::Idle, true},
      {"same take, open again", kPillPanelReleaseAttempt, PillPhase::Open, false},
      {"a newer take owns the panel", kPillPanelReleaseAttempt + 1, PillPhase::Finishing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::error_text(shell.show_window("pill")), "");
    for (const char* chord : {"cmd+enter", "escape"}) {
      // A case that closed the panel also dropped its shortcuts, while a refused release kept
      // them. The second and third cases therefore register again, and the first and fourth find
      // both in place.
      if (!shell.has_shortcut(chord)) {
        EXPECT_EQ(platform::error_text(shell.register_shortcut(chord)), "");
      }
    }
    set_pill(c.pill_attempt, c.phase);
    const std::uint64_t epoch = pill_panel_epoch().load();
    const std::size_t closed = closed_events();

    pill_release_panel(*app, kPillPanelReleaseAttempt);

    EXPECT_EQ(panel_state(), c.closes ? PanelState::Closed : PanelState::Shown);
    EXPECT_EQ(pill_panel_epoch().load() - epoch, c.closes ? 1u : 0u);
    EXPECT_EQ(hidden(), c.closes);
    EXPECT_EQ(closed_events() - closed, c.closes ? 1u : 0u);
  }
}

TEST_F(PillPanel, HideClosesWhoeverOwnsThePanelWithoutTheClosedEvent) {
  // The Open phase fails the ownership check for every attempt, so `pill_release_panel` would
  // refuse here.
  set_pill(kPillPanelReleaseAttempt + 3, PillPhase::Open);
  const std::uint64_t epoch = pill_panel_epoch().load();
  pill_hide_panel(*app);
  EXPECT_EQ(panel_state(), PanelState::Closed);
  EXPECT_EQ(pill_panel_epoch().load(), epoch + 1);
  EXPECT_TRUE(hidden());
  EXPECT_EQ(closed_events(), 0u);

  pill_hide_panel(*app);  // nothing left to unregister or hide: no harm
  // The epoch moves on every hide, even when the panel is already closed.
  EXPECT_EQ(pill_panel_epoch().load(), epoch + 2);

  test::AppFixture sink_only;  // no desktop shell: the state still closes
  pill_hide_panel(*sink_only.app);
  EXPECT_EQ(sink_only.state->pill->lock()->panel_state, PanelState::Closed);
}

TEST_F(PillPanel, LaterReleaseWaitsFiveSecondsAndYieldsToACloseMeanwhile) {
  struct Case {
    const char* name;
    bool wait_completes;
    bool close_meanwhile;
    bool closes;
  };
  const Case cases[] = {
      {"the wait ends", true, false, true},
      {"the application stops first", false, false, false},
      {"the panel was closed and shown again meanwhile", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::error_text(shell.show_window("pill")), "");
    set_pill(kPillPanelReleaseAttempt, PillPhase::Idle);
    const std::size_t closed = closed_events();
    // The injected wait records its length and returns at once, so the five seconds never really
    // pass.
    std::vector<std::chrono::milliseconds> waits;
    // Its own application: joining the waiter stops the application's workers for good.
    Application case_app(base.state, shell);

    release_panel_later(case_app, kPillPanelReleaseAttempt, [&](std::stop_token, std::chrono::milliseconds length) {
      waits.push_back(length);
      // After this the same attempt is Idle and shown again, so the ownership check would pass.
      // Only the moved epoch stops the release.
      if (c.close_meanwhile) {
        pill_hide_panel(case_app);
        set_pill(kPillPanelReleaseAttempt, PillPhase::Idle);
        (void)shell.show_window("pill");
      }
      return c.wait_completes;
    });
    // The worker writes `waits` and the panel state, so it must be finished before they are read.
    case_app.join_workers();

    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
    EXPECT_EQ(panel_state(), c.closes ? PanelState::Closed : PanelState::Shown);
    // Looks at the window alone, since the loop does not register the shortcuts again after the
    // first case drops them.
    EXPECT_EQ(shell.window("pill")->visible, !c.closes);
    // In the third case the hide in the middle sends no closed event, so the difference stays 0.
    EXPECT_EQ(closed_events() - closed, c.closes ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quillon
