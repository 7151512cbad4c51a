#include "pill/engine_await.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "listening/millis_variable.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr AttemptId kEngineAwaitAttempt = 3;
constexpr FlushId kEngineAwaitFlush = 21;

const std::string kNoWordsError =
    R"({"kind":"error","message":"the speech engine never became ready — dictate again, or press Esc to dismiss"})";
const std::string kKeepingHint =
    R"({"kind":"hint","message":"the speech engine never became ready — keeping the words that landed"})";

struct EngineAwait : ::testing::Test {
  EngineAwait() : ceiling(kWarmingCeilingVariable, std::nullopt) {
    rig.env.commit = [this](const Application&, CommitJob job) { committed.push_back(job.engine.formed_text()); };
  }

  // A send of kEngineAwaitAttempt waits on flush kEngineAwaitFlush, which the backend reported pending; `words` were
  // dictated before the engine stalled.
  void sent_while_warming(const std::vector<std::string>& words) {
    auto pill = rig.state().pill->lock();
    pill->phase = PillPhase::Hold;
    pill->attempt = kEngineAwaitAttempt;
    pill->take.emplace().finish_kind = FinishKind::Commit;
    pill->take->pending_flush = kEngineAwaitFlush;
    pill->take->warming_since = rig.clock_now;
    Engine engine;
    engine.push_token("before", 0, 300, 1);
    pill->take->token_watermark = engine.tokens.size();
    std::uint64_t at = 1000;
    for (const std::string& word : words) {
      engine.push_token(word, at, at + 300, 2);
      at += 400;
    }
    pill->take->engine = std::move(engine);
  }
  void start_await(FlushId flush = kEngineAwaitFlush) {
    start_engine_await(*rig.app, rig.env, kEngineAwaitAttempt, flush, FinishKind::Commit);
    rig.waits.await_begun(1);
  }
  // The ceiling and 5 s pass.
  void ceiling_passes() {
    rig.waits.release();
    rig.app->join_workers();
  }
  std::vector<std::string> pill_window_events() {
    std::vector<std::string> out;
    for (const auto& sent : rig.shell.sent_named("pill"))
      if (sent.label == "pill") out.push_back(sent.payload_json);
    return out;
  }

  test::ScopedEnv ceiling;
  test::PillRig rig;
  std::vector<std::string> committed;
};

TEST_F(EngineAwait, WaitsTheCeilingAndFiveSeconds) {
  struct Case {
    std::optional<std::string> variable;
    milliseconds wait;
  };
  const Case cases[] = {
      {std::nullopt, seconds(155)},
      {"+1000", seconds(6)},
      {"12s", seconds(155)},
      {"", seconds(155)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("unset"));
    test::ScopedEnv variable(kWarmingCeilingVariable, c.variable);
    test::PillRig fresh;
    {
      auto pill = fresh.state().pill->lock();
      pill->attempt = kEngineAwaitAttempt;
      pill->take.emplace().warming_since = fresh.clock_now;
    }
    start_engine_await(*fresh.app, fresh.env, kEngineAwaitAttempt, kEngineAwaitFlush, FinishKind::Commit);
    fresh.waits.await_begun(1);
    EXPECT_EQ(fresh.waits.durations(), std::vector<milliseconds>{c.wait});
  }
}

TEST_F(EngineAwait, WithoutWordsThePillStaysOpenWithTheError) {
  sent_while_warming({});
  start_await();
  ceiling_passes();
  EXPECT_EQ(committed, std::vector<std::string>{});
  EXPECT_EQ(pill_window_events(), std::vector<std::string>{kNoWordsError});
  const test::PillView pill = rig.pill();
  EXPECT_EQ(pill.phase, PillPhase::Open);
  EXPECT_EQ(pill.kept_error, "the speech engine never became ready");
  EXPECT_FALSE(pill.pending_flush);
  EXPECT_FALSE(pill.warming_since);
  EXPECT_TRUE(rig.logged("pill: recovery \u2014 the speech engine never became ready"));
}

TEST_F(EngineAwait, WordsThatLandedAreCommittedAfterTheHint) {
  sent_while_warming({"kept", "words"});
  start_await();
  ceiling_passes();
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_NE(committed.at(0).find("kept words"), std::string::npos);
  const std::vector<std::string> events = pill_window_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), kKeepingHint);
  EXPECT_EQ(rig.record.starting_with("hotkey"), std::vector<std::string>{"hotkey " + std::to_string(static_cast<int>(
                                                                                        HotkeyCode::TeardownDone))});
}

// Whatever moved the take on before the deadline leaves the thread nothing to do.
TEST_F(EngineAwait, ATakeThatMovedOnIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(PillState&)> change;
  };
  const Case cases[] = {
      {"the flush completed", [](PillState& p) { p.take->pending_flush.reset(); }},
      {"a new summon", [](PillState& p) { ++p.attempt; }},
      {"a discard", [](PillState& p) { p.take->warming_since.reset(); }},
      {"finalized", [](PillState& p) { p.phase = PillPhase::Finishing; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    std::vector<std::string> handed_over;
    fresh.env.commit = [&](const Application&, CommitJob) { handed_over.push_back("commit"); };
    {
      auto pill = fresh.state().pill->lock();
      pill->phase = PillPhase::Hold;
      pill->attempt = kEngineAwaitAttempt;
      pill->take.emplace().finish_kind = FinishKind::Commit;
      pill->take->pending_flush = kEngineAwaitFlush;
      pill->take->warming_since = fresh.clock_now;
    }
    start_engine_await(*fresh.app, fresh.env, kEngineAwaitAttempt, kEngineAwaitFlush, FinishKind::Commit);
    fresh.waits.await_begun(1);
    c.change(*fresh.state().pill->lock());
    fresh.waits.release();
    fresh.app->join_workers();
    EXPECT_EQ(handed_over, std::vector<std::string>{});
    EXPECT_EQ(fresh.record.calls(), std::vector<std::string>{});
    EXPECT_EQ(fresh.shell.sent_named("pill").size(), 0u);
  }
}

// A second send while the engine warms replaces the pending flush and keeps `warming_since`: the first
// send's wait ends the take on the newer flush, so one ceiling bounds the whole wait.
TEST_F(EngineAwait, ANewerFlushOfTheSameTakeEndsWithTheFirstCeiling) {
  sent_while_warming({"kept"});
  start_await();
  rig.state().pill->lock()->take->pending_flush = kEngineAwaitFlush + 4;
  ceiling_passes();
  EXPECT_EQ(committed.size(), 1u);
  EXPECT_FALSE(rig.logged("pill: stale finalize dropped (flush Some(21) \u2260 pending Some(25))"));
  EXPECT_EQ(rig.pill().phase, PillPhase::Finishing);
}

TEST_F(EngineAwait, ANewerFlushWithoutWordsReopensThePill) {
  sent_while_warming({});
  start_await();
  rig.state().pill->lock()->take->pending_flush = kEngineAwaitFlush + 4;
  ceiling_passes();
  EXPECT_EQ(pill_window_events(), std::vector<std::string>{kNoWordsError});
  EXPECT_EQ(rig.pill().phase, PillPhase::Open);
}

// After the take reopened and a fresh wait began, an earlier wait's thread does not cut the fresh one
// short.
TEST_F(EngineAwait, AnEarlierWaitLeavesAFreshWaitAlone) {
  sent_while_warming({"kept"});
  start_await();
  rig.advance(seconds(30));
  {
    auto pill = rig.state().pill->lock();
    pill->take->pending_flush = kEngineAwaitFlush + 4;
    pill->take->warming_since = rig.clock_now;
  }
  ceiling_passes();
  EXPECT_EQ(committed, std::vector<std::string>{});
  EXPECT_EQ(rig.record.calls(), std::vector<std::string>{});
  EXPECT_EQ(rig.pill().pending_flush, kEngineAwaitFlush + 4);
}

}  // namespace
}  // namespace quillon
