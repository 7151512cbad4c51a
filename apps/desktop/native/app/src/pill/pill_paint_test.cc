#include "pill/pill_paint.h"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "pill/pill_panel_release.h"
#include "pill/pill_test_rig.h"

namespace quillon {
namespace {

using test::PillRig;

constexpr AttemptId kAttempt = 3;

struct PillPaint : ::testing::Test {
  PillPaint() {
    auto pill = rig.state().pill->lock();
    pill->attempt = kAttempt;
    pill->phase = PillPhase::Pressed;
    pill->engine.emplace();
  }

  // Runs the paint thread's body for kAttempt on this thread, the read already sent.
  void paint(SummonRead read) {
    auto [reply, reads] = make_channel<SummonRead>();
    ASSERT_TRUE(reply.send(std::move(read)));
    pill_summon_paint(*rig.app, rig.env, std::move(reads), kAttempt, rig.clock_now, std::stop_token());
  }
  // Runs what was queued for the main thread.
  void run_main_thread() {
    (void)rig.shell.run([] { return ok_status(); },
                        [&](platform::RunEvent event) {
                          if (event == platform::RunEvent::Ready) rig.shell.request_exit(0);
                        });
  }
  std::vector<std::string> log_lines() { return rig.record.starting_with("log "); }

  PillRig rig;
};

TEST_F(PillPaint, ShowsTheTakesPanelOnceAndSnapshotsARunningTake) {
  struct Case {
    const char* name;
    AttemptId attempt;
    std::uint8_t panel_state;
    PillPhase phase;
    bool shown;
    bool snapshot;
  };
  const Case cases[] = {
      {"running take", kAttempt, 0, PillPhase::Open, true, true},
      {"failed summon shows its error", kAttempt, 0, PillPhase::Idle, true, false},
      {"a newer take", kAttempt + 1, 0, PillPhase::Pressed, false, false},
      {"already decided", kAttempt, 1, PillPhase::Pressed, false, false},
      {"closed before the decision", kAttempt, 2, PillPhase::Finishing, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PillRig local;
    {
      auto pill = local.state().pill->lock();
      pill->attempt = c.attempt;
      pill->panel_state = c.panel_state;
      pill->phase = c.phase;
      pill->engine.emplace();
    }
    auto [reply, reads] = make_channel<SummonRead>();
    ASSERT_TRUE(reply.send(SummonRead{}));
    pill_summon_paint(*local.app, local.env, std::move(reads), kAttempt, local.clock_now, std::stop_token());

    EXPECT_EQ(local.state().pill->lock()->panel_state, c.shown ? 1 : c.panel_state);
    EXPECT_EQ(local.logged("pill_summoned"), c.shown);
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
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"log pill_summoned",
                                                   "log pill panel shown (cmd+enter reg: true, esc reg: true)"}));
}

TEST_F(PillPaint, BlockedTakeGetsNoPanel) {
  SummonRead read;
  read.secure = true;
  paint(read);
  run_main_thread();
  EXPECT_FALSE(rig.shell.window("pill")->visible);
  EXPECT_EQ(rig.state().pill->lock()->panel_state, 2);
  EXPECT_FALSE(rig.logged("pill_summoned"));
}

TEST_F(PillPaint, ShowLosesToACloseAfterTheDecisionAndReportsTakenKeys) {
  rig.shell.fail_shortcut("escape");
  const std::uint64_t epoch = pill_panel_epoch().load();
  show_pill_panel(*rig.app, rig.env, epoch + 1);
  EXPECT_FALSE(rig.shell.window("pill")->visible);
  EXPECT_TRUE(rig.shell.shortcuts().empty());

  show_pill_panel(*rig.app, rig.env, epoch);
  EXPECT_TRUE(rig.shell.window("pill")->visible);
  EXPECT_EQ(rig.shell.shortcuts(), std::vector<std::string>{"cmd+enter"});

  show_pill_panel(*rig.base.app, rig.env, epoch);  // windows without a desktop shell
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"log pill panel show skipped (terminal transition won)",
                                                   "log pill panel shown (cmd+enter reg: true, esc reg: false)",
                                                   "log pill panel shown (no shortcut plugin)"}));
}

}  // namespace
}  // namespace quillon
