/*
 * Runs the unloader loop on the test's own thread against a virtual clock, with no real waiting.
 * UnloaderRun supplies the clock, sleep and log hooks: a sleep moves the clock, and refusing a
 * sleep ends the loop. The tests set up state and engines, run a number of polls, then look at the
 * two slots, the recorded sleeps and the log lines.
 */
#include "listening/idle_unloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "local_backend_testing/recording_engine.h"
#include "pill_state/pill_state.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using std::chrono::seconds;

constexpr std::uint64_t kLastChange = 1'700'000'000;

// The unloader on virtual time: each sleep moves the clock by its length; the loop ends at the sleep
// after `polls` sleeps.
struct UnloaderRun : test::AppFixture {
  UnloaderRun() {
    state->last_change->store(kLastChange);
    state->settings->lock()->release_model_when_idle = true;
  }

  // Returns after exactly `polls` sleeps, since the hook's false makes the loop return; the stop
  // token is empty and never asks for a stop.
  void run(std::uint64_t start_seconds, int polls) {
    now = start_seconds;
    IdleUnloaderHooks hooks;
    hooks.unix_seconds = [this] { return now; };
    hooks.sleep = [this, polls](std::stop_token, std::chrono::milliseconds length) {
      if (static_cast<int>(sleeps.size()) == polls) return false;
      sleeps.push_back(std::chrono::duration_cast<seconds>(length));
      now += static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(length).count());
      return true;
    };
    hooks.log = [this](std::string_view line) { lines.emplace_back(line); };
    idle_unloader_loop(*app, {}, hooks);
  }

  void load_engines() {
    *state->decoder.lock() = LoadedDecoder{"base.en", engine};
    *state->partial.lock() = partials;
  }

  SharedSpeechEngine engine = std::make_shared<test::RecordingEngine>();
  SharedSpeechEngine partials = std::make_shared<test::RecordingEngine>();
  std::uint64_t now = 0;
  std::vector<seconds> sleeps;
  std::vector<std::string> lines;
};

TEST(IdleUnloader, ReleasesOnlyAfterMoreThanSixHundredQuietSeconds) {
  struct Case {
    const char* name;
    std::uint64_t start;  // the clock before the first 60 s poll
    bool listening;
    PillPhase phase;
    bool released;
  };
  // The poll adds 60 s before the check: 540 + 60 = 600 stays under 601 and keeps, 541 + 60 = 601
  // releases.
  const Case cases[] = {
      {"600 s idle keeps", kLastChange + 540, false, PillPhase::Idle, false},
      {"601 s idle releases", kLastChange + 541, false, PillPhase::Idle, true},
      {"listening keeps", kLastChange + 3'600, true, PillPhase::Idle, false},
      {"a held pill keeps", kLastChange + 3'600, false, PillPhase::Hold, false},
      {"a finishing pill does not count as active", kLastChange + 3'600, false, PillPhase::Finishing, true},
      {"clock moved back keeps", kLastChange - 5'000, false, PillPhase::Idle, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnloaderRun fx;
    fx.load_engines();
    fx.state->listening->store(c.listening);
    fx.state->pill->lock()->phase = c.phase;
    fx.run(c.start, 1);
    EXPECT_EQ(fx.sleeps, std::vector<seconds>{seconds(60)});
    EXPECT_EQ(!fx.state->decoder.lock()->has_value(), c.released);
    EXPECT_EQ(!fx.state->partial.lock()->has_value(), c.released);
    const std::string line = "decoder released after " + std::to_string(c.start + 60 - kLastChange) +
                             "s idle (~600 MB freed)";
    EXPECT_EQ(fx.lines, c.released ? std::vector<std::string>{line} : std::vector<std::string>{});
    // Both the slot's copy and the one the loop took out are gone, which leaves the fixture's
    // pointer.
    if (c.released) {
      EXPECT_EQ(fx.engine.use_count(), 1) << "the unloader keeps no reference";
    }
  }
}

TEST(IdleUnloader, ChecksTheSettingEveryThreeHundredSecondsWhileItIsOff) {
  UnloaderRun fx;
  fx.load_engines();
  fx.state->settings->lock()->release_model_when_idle = false;
  // The idle time is far past the limit, so only the setting can keep the engines.
  fx.run(kLastChange + 100'000, 3);
  EXPECT_EQ(fx.sleeps, (std::vector<seconds>{seconds(300), seconds(300), seconds(300)}));
  EXPECT_TRUE(fx.state->decoder.lock()->has_value());
  EXPECT_TRUE(fx.lines.empty());
}

TEST(IdleUnloader, ReleasesOnTheFirstPollAfterAnHourOfListeningEnds) {
  UnloaderRun fx;
  fx.load_engines();
  fx.state->listening->store(true);
  fx.run(kLastChange, 60);  // an hour of polls while listening
  EXPECT_TRUE(fx.state->decoder.lock()->has_value());
  fx.state->listening->store(false);
  // The hook compares sleeps.size() with `polls` for equality: with 60 old entries, a run of 1
  // would never end.
  fx.sleeps.clear();
  // The clock goes on from kLastChange + 3600, and one more poll makes the 3660 s in the line.
  fx.run(fx.now, 1);
  EXPECT_FALSE(fx.state->decoder.lock()->has_value());
  EXPECT_EQ(fx.lines, std::vector<std::string>{"decoder released after 3660s idle (~600 MB freed)"});
}

TEST(IdleUnloader, APartialsDecoderAloneIsDroppedSilently) {
  UnloaderRun fx;
  *fx.state->partial.lock() = fx.partials;
  // 1000 + 60 s is long enough to release, but the line is written for a decoder only.
  fx.run(kLastChange + 1'000, 1);
  EXPECT_FALSE(fx.state->partial.lock()->has_value());
  EXPECT_TRUE(fx.lines.empty());
}

}  // namespace
}  // namespace quillon
