/*
 * Checks the two halves of outcome handling apart from each other. The telemetry test runs a table
 * of outcomes through the line function one by one, then reports them all together and compares
 * the log and the event. The side effect test swaps the real targets for recording ones and looks
 * at which calls came, with what, and in what order.
 */
#include "commands/outcome_handling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "app_testing/recording_docards.h"
#include "app_testing/recording_outcome_requests.h"
#include "app_testing/recording_region_operations.h"
#include "records/outcome_json.h"

namespace quillon {
namespace {

// Builds the one resolve error that has a telemetry line; the two numbers end up in that line.
Outcome cap_hit_outcome(std::uint64_t matched, std::uint64_t cap) {
  return Outcome{Outcome::Resolve{ResolveError{ResolveError::TooManySpans{matched, cap}}}};
}

TEST(OutcomeTelemetry, OneLinePerReportedKindAndNoticesEqualToTheList) {
  // One outcome with the line it should give; the name only labels a failure.
  struct Case {
    const char* name;
    Outcome outcome;
    const char* line;  // null: none
  };
  // The region case counts just the regions closed along with the named one, so "b" and "c" give
  // 2. Two cases share the resolve kind, and only the one over the cap has a line.
  const Case cases[] = {
      {"keep", Outcome{Outcome::KeepRequested{"sig", "Best"}}, "telemetry: library_keep"},
      {"region opened", Outcome{Outcome::RegionOpened{}}, "telemetry: region_opened"},
      {"region closed", Outcome{Outcome::RegionClosed{"a", {"b", "c"}}}, "telemetry: region_closed also=2"},
      {"each cap", cap_hit_outcome(70, 64), "telemetry: each_cap_hit matched=70 cap=64"},
      {"other resolve error", Outcome{Outcome::Resolve{ResolveError{ResolveError::NothingToActOn{}}}}, nullptr},
      {"derived rejected", Outcome{Outcome::DerivedRejected{}}, "telemetry: derived_rejected_t3"},
      {"event text skipped", Outcome{Outcome::EventTextSkipped{}}, "telemetry: event_text_skipped"},
      {"template saved", Outcome{Outcome::TemplateSaveRequested{"t", {"a", "b", "c"}}},
       "telemetry: template_saved slots=3"},
      {"template started", Outcome{Outcome::TemplateStarted{}}, "telemetry: template_started"},
      {"template done", Outcome{Outcome::TemplateDone{}}, "telemetry: template_done"},
      {"send", Outcome{Outcome::SendRequested{}}, nullptr},
      {"nothing to undo", Outcome{Outcome::NothingToUndo{}}, nullptr},
  };
  test::AppFixture fx;
  std::vector<Outcome> all;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> line = outcome_telemetry_line(c.outcome);
    // A dash stands for no line on both sides, so one comparison covers cases with and without a
    // line.
    EXPECT_EQ(line.value_or("-"), c.line != nullptr ? c.line : "-");
    // Every outcome joins the list, but only the expected lines are collected, which gives the
    // joint report below both kinds to handle.
    all.push_back(c.outcome);
    if (c.line != nullptr) expected.emplace_back(c.line);
  }

  std::vector<std::string> lines;
  const auto log = [&](std::string_view line) { lines.emplace_back(line); };
  report_outcome_telemetry(*fx.app, all, log);
  EXPECT_EQ(lines, expected);
  const auto notices = fx.windows.sent_named("notices");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].label, "");  // every window
  // The event carries all twelve outcomes, including the four that log nothing.
  EXPECT_EQ(notices[0].payload_json, outcomes_json(all));

  report_outcome_telemetry(*fx.app, {}, log);
  EXPECT_EQ(fx.windows.sent_named("notices").size(), 1u);  // an empty list sends nothing
  // The log has not grown either, so the empty list left no trace in it.
  EXPECT_EQ(lines.size(), expected.size());
}

// The six effects in their order: send (once), keeps and template saves, region requests, tutorials,
// main-window do cards, the do card's apply or cancel.
TEST(OutcomeSideEffects, RunInTheirFixedOrder) {
  test::AppFixture fx;
  test::RecordingOutcomeRequests requests;
  test::RecordingRegionOperations regions;
  test::RecordingDocards docards;
  int sends = 0;
  std::vector<std::string> seen;  // what had run when each request call came
  // Runs during each request call and notes how far the other targets have got. This is what makes
  // the order between separate recorders visible.
  requests.during_calls([&] {
    seen.push_back("sends=" + std::to_string(sends) + " regions=" + std::to_string(regions.calls().size()) +
                   " docards=" + std::to_string(docards.calls().size()));
  });
  OutcomeEffectTargets targets;
  targets.send_session = [&](const Application&) { ++sends; };
  targets.requests = &requests;
  targets.regions = &regions;
  targets.docards = &docards;

  // A second tutorial request with a chapter, next to the plain one without, to show that each
  // gets its own call.
  Outcome::TutorialRequested chapter;
  chapter.chapter = "templates";
  // The order is mixed on purpose: an intent stands first and the sends are apart. Working through
  // the list from front to back would open a do card before anything was sent.
  const std::vector<Outcome> outcomes = {
      Outcome{Outcome::IntentCaptured{"tidy this"}}, Outcome{Outcome::SendRequested{}},
      Outcome{Outcome::TutorialRequested{}},          Outcome{Outcome::KeepRequested{"a", "b"}},
      Outcome{Outcome::SendRequested{}},              Outcome{chapter},
      Outcome{Outcome::IntentCaptured{"and that"}},
  };
  apply_outcome_side_effects(*fx.app, outcomes, targets);

  EXPECT_EQ(sends, 1);
  // The first call gets the complete list, not just the keep it has to act on. After it come the
  // tutorials in list order, the dash marking the one without a chapter.
  EXPECT_EQ(requests.calls(), (std::vector<std::string>{
                                  "save_template intent_captured,send_requested,tutorial_requested,keep_requested,"
                                  "send_requested,tutorial_requested,intent_captured",
                                  "tutorial -", "tutorial templates"}));
  // One entry per request call: the template save sees the send done but no region call yet, and
  // both tutorials see the region call done but no do card.
  EXPECT_EQ(seen, (std::vector<std::string>{"sends=1 regions=0 docards=0", "sends=1 regions=1 docards=0",
                                            "sends=1 regions=1 docards=0"}));
  ASSERT_EQ(regions.calls().size(), 1u);
  // Both cards are opened in list order before the single closing call, which again gets the whole
  // list.
  EXPECT_EQ(docards.calls(),
            (std::vector<std::string>{"open_docard main [tidy this]", "open_docard main [and that]",
                                      "docard_handle_outcomes intent_captured,send_requested,tutorial_requested,"
                                      "keep_requested,send_requested,tutorial_requested,intent_captured"}));
}

}  // namespace
}  // namespace quillon
