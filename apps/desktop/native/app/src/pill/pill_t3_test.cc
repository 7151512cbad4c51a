/*
 * Runs the pill's language-model step directly on the test's thread, with a scripted model and a
 * delay that is released beforehand. Each table case arranges one disturbance on a fresh rig, runs
 * the step, and then compares log lines, pill events, the formed text and the number of model
 * calls. The first table covers steps that fail, the second steps whose take or event moved on,
 * and the last test a stop request.
 */
#include "pill/pill_t3.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

constexpr AttemptId kPillT3Attempt = 8;
constexpr std::uint64_t kSeq = 0;
const std::string kSpan = "Hello there. General Kenobi.";

// A take of kPillT3Attempt whose event kSeq is a pending polish of kSpan.
struct T3Rig : test::PillRig {
  T3Rig() {
    Engine engine;
    engine.push_typed_text(kSpan);
    // The command must leave event 0 pending, since every test addresses the step as `kSeq`.
    EXPECT_EQ(engine.run_command("polish"), std::vector<Outcome>{Outcome{Outcome::T3Pending{kSeq}}});
    auto pill = state().pill->lock();
    pill->phase = PillPhase::Open;
    pill->attempt = kPillT3Attempt;
    pill->take.emplace().engine = std::move(engine);
  }
  // The step with its delay already passed.
  void run_step() {
    waits.release();
    apply_t3_template(*app, env, kPillT3Attempt, kSeq, std::stop_token());
  }
  // Empty when the engine is gone; the take itself must exist, as it is dereferenced unchecked.
  std::optional<EventStatus> status() {
    auto pill = state().pill->lock();
    if (!pill->take->engine) return std::nullopt;
    return pill->take->engine->events.at(kSeq).status;
  }
  // Changes only the attempt number. The old take and its engine stay in place, so a test can
  // still see whether the step wrote to them.
  void supersede() { state().pill->lock()->attempt = kPillT3Attempt + 1; }
};

// The keys stand in the order `report_t3_failure` writes them. The error is pasted in as it is, so
// it must need no JSON escaping.
std::string failure(const std::string& error) { return R"(pill:{"error":")" + error + R"(","kind":"t3","ok":false})"; }

TEST(PillT3, AStepThatCannotCompleteLeavesItsEventFailedAndTheTextAsItWas) {
  struct Case {
    const char* name;
    std::function<void(T3Rig&)> arrange;
    std::string error;
    bool asked;  // the model was called
  };
  const Case cases[] = {
      {"the model fails", [](T3Rig& rig) { rig.language_model.answer_reply(make_error("offline")); }, "offline", true},
      {"the reply is rejected",
       [](T3Rig& rig) { rig.language_model.reject_replies("response length anomaly"); }, "response length anomaly",
       true},
      {"no prompt", [](T3Rig& rig) { rig.language_model.answer_prompt(std::nullopt); }, "unknown T3 template", false},
      {"the span is gone",
       [](T3Rig& rig) { (void)rig.state().pill->lock()->take->engine->run_command("delete last paragraph"); },
       "empty span", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T3Rig rig;
    c.arrange(rig);
    // Read after `arrange`, because the case that deletes the paragraph changes the text before
    // the step runs.
    const std::string formed = *rig.pill().formed;
    rig.run_step();
    EXPECT_EQ(rig.record.starting_with("log "), std::vector<std::string>{"log pill t3 #0 failed: " + c.error});
    EXPECT_EQ(rig.pill_events(), std::vector<std::string>{failure(c.error)});
    EXPECT_EQ(rig.status(), EventStatus::Failed);
    EXPECT_EQ(rig.pill().formed, formed);
    // A missing prompt or an empty span is found before the model is asked, so those cases expect
    // no call.
    EXPECT_EQ(rig.language_model.calls().size(), c.asked ? 1u : 0u);
  }
}

TEST(PillT3, AStepOfATakeThatMovedOnChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(T3Rig&)> arrange;
    std::vector<std::string> logs;
    bool asked;
  };
  const Case cases[] = {
      {"dismissed within the delay", [](T3Rig& rig) { rig.supersede(); },
       {"log pill t3 #0 dropped: pill 8 superseded"}, false},
      {"the step was cancelled meanwhile",
       [](T3Rig& rig) { rig.state().pill->lock()->take->engine->cancel_pending({kSeq}, EventStatus::Cancelled); },
       {}, false},
      {"dismissed while the model answered",
       [](T3Rig& rig) { rig.language_model.during_complete([&rig] { rig.supersede(); }); },
       {"log pill t3 #0 result dropped: pill 8 superseded"}, true},
      {"dismissed while the model failed",
       [](T3Rig& rig) {
         rig.language_model.answer_reply(make_error("offline"));
         // The hook moves the take on between the step's two locked sections. `supersede` takes
         // the pill lock itself, so this relies on the step not holding it while it asks.
         rig.language_model.during_complete([&rig] { rig.supersede(); });
       },
       {"log pill t3 #0 failed: offline", "log pill t3 #0 failure dropped: pill 8 superseded"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T3Rig rig;
    c.arrange(rig);
    rig.run_step();
    // The cancelled step expects no line at all, while a failure on a superseded take expects two:
    // the failure itself, then its drop.
    EXPECT_EQ(rig.record.starting_with("log "), c.logs);
    EXPECT_TRUE(rig.pill_events().empty());
    EXPECT_EQ(rig.pill().formed, kSpan);
    EXPECT_EQ(rig.language_model.calls().size(), c.asked ? 1u : 0u);
  }
}

TEST(PillT3, AStoppedStepEndsInItsDelay) {
  T3Rig rig;
  std::stop_source stop;
  stop.request_stop();
  // The token is already stopped, so the delay is cut short and the event stays pending rather
  // than failed.
  apply_t3_template(*rig.app, rig.env, kPillT3Attempt, kSeq, stop.get_token());
  EXPECT_TRUE(rig.language_model.calls().empty());
  EXPECT_EQ(rig.status(), EventStatus::Pending);
}

}  // namespace
}  // namespace quillon
