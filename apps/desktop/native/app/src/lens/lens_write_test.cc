/*
 * Drives lens_write_job through its refused, failed and successful endings, and
 * lens_capture_selection through one import and the cases that import nothing. WriteRig stages a
 * finishing pill with a matching job, and the rig answers the field read and the insertion with
 * prepared results. The tests then compare log lines, reports, insertion calls and pill events.
 * After a failure they also hold the rig's wait, because the panel may close only once it ends.
 */
#include "lens/lens_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lens/lens_capture.h"
#include "pill/pill_delivery.h"
#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// The pill and the job share this id. The delayed release after a failure applies only while the
// take still owns the pill, so the "closed" event depends on the two matching.
constexpr AttemptId kAttempt = 7;
const FrontApp kLensEditor{"Editor", 4242, "org.example.Editor"};

// One staged write. The constructor's lock ends with its body, so the job can reach the pill state
// when a test runs it.
struct WriteRig {
  WriteRig() {
    auto pill = rig.state().pill->lock();
    pill->attempt = kAttempt;
    pill->phase = PillPhase::Finishing;
  }
  // The replacement is the same for every job; `expected` alone decides whether the write checks
  // the field first.
  LensWriteJob job(std::optional<std::string> expected) {
    LensWriteJob job;
    job.attempt = kAttempt;
    job.report.id = kAttempt;
    job.replacement = "  Dear Sam,\n\n  many thanks \n";
    job.expected_selection = std::move(expected);
    job.front_app = kLensEditor;
    job.field_pin = FieldPin{"field", "frame"};
    // Set against the rig's own clock, so the latency comes out as exactly 250 ms however long the
    // test really takes.
    job.commit_start = rig.clock_now - milliseconds(250);
    return job;
  }
  // The field has a pin in every case, so the selection check depends on the selected text alone;
  // nullopt means nothing is selected.
  void field_selects(std::optional<std::string> selected) {
    rig.targets.set_field(FieldRead{.pin = FieldPin{"field", "frame"}, .selected_text = std::move(selected)});
  }
  std::vector<std::string> reports() const { return rig.record.starting_with("log dictation: "); }
  bool any_event(const std::string& part) const {
    for (const std::string& event : rig.pill_events())
      if (event.find(part) != std::string::npos) return true;
    return false;
  }
  // The error stays up 5 s (the test's wait), then the panel closes.
  void expect_release_after_five_seconds() {
    // Blocks until the wait has begun; before that the list of durations could still be empty.
    rig.waits.await_begun(1);
    EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>{milliseconds(5000)});
    // Checked while the wait is still held, which proves that the panel does not close early.
    // After release() the test polls, because the closing need not have happened by the time that
    // call returns.
    EXPECT_FALSE(any_event(R"({"kind":"closed"})"));
    rig.waits.release();
    EXPECT_TRUE(test::PillRig::eventually([&] { return any_event(R"({"kind":"closed"})"); }));
  }
  test::PillRig rig;
};

TEST(LensWrite, ChangedSelectionIsRefusedAndTheWordsStayInThePill) {
  struct Case {
    const char* name;
    std::optional<std::string> selected_now;
  };
  // One case differs from the expected letter in its text, the other has no text to compare; both
  // must end in the same refusal.
  for (const Case& c : {Case{"another selection", "Dear Sam"}, Case{"nothing selected", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    WriteRig w;
    w.field_selects(c.selected_now);
    lens_write_job(*w.rig.app, w.rig.env, w.job("  Dear Sam,\n\n  thanks  so much \n"));
    EXPECT_TRUE(w.rig.logged("lens: selection changed between send and write \u2014 refused"));
    // An assertion and not an expectation, since the next lines index the first report.
    ASSERT_EQ(w.reports().size(), 1u);
    EXPECT_NE(w.reports()[0].find(" outcome=selection_changed "), std::string::npos);
    EXPECT_NE(w.reports()[0].find(" insert_strategy=- "), std::string::npos);
    EXPECT_TRUE(w.rig.insertion.calls().empty());
    EXPECT_TRUE(w.any_event(std::string(R"x({"kind":"error","message":")x") + std::string(kLensSelectionChanged) +
                            R"x(","text":"  Dear Sam,\n\n  many thanks \n"})x"))
        << testing::PrintToString(w.rig.pill_events());
    w.expect_release_after_five_seconds();
    EXPECT_EQ(successful_pill_commits().load(), 0u);
  }
}

TEST(LensWrite, FailedWriteShowsItsErrorThenReleases) {
  WriteRig w;
  // The field answers with CR LF and the job expects LF. Only the normalised comparison lets the
  // write get as far as the insertion, whose failure is the subject here.
  w.field_selects("Dear Sam,\r\n\r\nthanks");
  w.rig.insertion.answer(InsertFailed{"the field refused the text \u2014 nothing inserted"});
  lens_write_job(*w.rig.app, w.rig.env, w.job("Dear Sam,\n\nthanks"));
  EXPECT_TRUE(w.rig.logged("lens commit failed: the field refused the text \u2014 nothing inserted"));
  ASSERT_EQ(w.reports().size(), 1u);
  EXPECT_NE(w.reports()[0].find(" outcome=insert_failed "), std::string::npos);
  EXPECT_TRUE(w.any_event("\"message\":\"the field refused the text \u2014 nothing inserted\""));
  w.expect_release_after_five_seconds();
  EXPECT_EQ(successful_pill_commits().load(), 0u);
}

TEST(LensWrite, SuccessReportsCountsAndReleasesAtOnce) {
  // Without an expected selection (copy or debug read, or a second send after the warning) the field
  // is not read again.
  for (const bool expected : {true, false}) {
    SCOPED_TRACE(expected);
    WriteRig w;
    w.field_selects("same");
    // The replacement is 28 characters long while this answer says 27, so chars=27 in the log and
    // the report shows that the count comes from the delivery. The 12 returns as insert_ms in the
    // same way.
    w.rig.insertion.answer(InsertCommitted{12, 27, InsertStrategy::Paste});
    lens_write_job(*w.rig.app, w.rig.env, w.job(expected ? std::optional<std::string>("same") : std::nullopt));
    EXPECT_EQ(w.rig.insertion.calls(), std::vector<std::string>{"insert [  Dear Sam,\n\n  many thanks \n]"});
    EXPECT_TRUE(w.rig.logged("lens_committed: chars=27 strategy=Paste insert_ms=12 lens_commit_latency_ms=250"));
    ASSERT_EQ(w.reports().size(), 1u);
    EXPECT_NE(w.reports()[0].find(" outcome=ok "), std::string::npos);
    EXPECT_NE(w.reports()[0].find(" insert_strategy=Paste insert_ms=12 chars=27 release_to_visible_ms=250 "),
              std::string::npos)
        << w.reports()[0];
    // Each turn of the loop adds one, so a count of 1 in both holds only if every new rig starts
    // again from zero.
    EXPECT_EQ(successful_pill_commits().load(), 1u);
    EXPECT_TRUE(w.any_event(R"({"kind":"closed"})"));
    EXPECT_TRUE(w.rig.waits.durations().empty());
    // The two must be opposites: an expected selection causes a field read, and without one the
    // targets record no call.
    EXPECT_EQ(w.rig.targets.calls().empty(), !expected);
  }
}

TEST(LensImportIntoThePill, TheSelectionBecomesTheTakesParagraphsAndTheLensEvent) {
  test::PillRig rig;
  {
    // The inner scope drops the lock before lens_capture_selection changes the same state; it is
    // taken again afterwards to read the result.
    auto pill = rig.state().pill->lock();
    pill->phase = PillPhase::Open;
    pill->take.emplace().engine.emplace();
    pill->take->front_app = kLensEditor;
    pill->take->pending_lens = LensRead{"  Dear Sam,\n\n  thanks  so much \n", "copy"};
  }
  lens_capture_selection(*rig.app, rig.env);
  EXPECT_TRUE(rig.logged("lens_summoned: lens_read_strategy=copy lens_import_words=5"));
  EXPECT_EQ(rig.pill_events(),
            std::vector<std::string>{
                R"(pill:{"app":"Editor","kind":"lens","original_formed":"Dear Sam,\n\nthanks so much","words":5})"});
  auto pill = rig.state().pill->lock();
  // The read moves from pending_lens to lens_capture with its spacing intact, while the engine
  // gets the normalised lines.
  EXPECT_FALSE(pill->take->pending_lens.has_value());
  EXPECT_EQ(pill->take->lens_capture, (LensRead{"  Dear Sam,\n\n  thanks  so much \n", "copy"}));
  EXPECT_EQ(pill->take->engine->formed_text(), "Dear Sam,\n\nthanks so much");
  EXPECT_EQ(pill->take->engine->lens_original_formed, "Dear Sam,\n\nthanks so much");
  EXPECT_EQ(pill->take->token_watermark, pill->take->engine->tokens.size());
  // Each of the five words is one token and the paragraph break adds none. A watermark equal to
  // the token count puts the whole import below it.
  EXPECT_EQ(pill->take->token_watermark, 5u);
}

TEST(LensImportIntoThePill, NothingIsImportedOutsideAnOpenPillOrWithoutWords) {
  struct Case {
    const char* name;
    PillPhase phase;
    bool engine;
    std::string text;
  };
  // Each row breaks one condition and meets the other two, so no guard can hide the absence of
  // another.
  const Case cases[] = {
      {"held", PillPhase::Hold, true, "words"},
      {"no engine", PillPhase::Open, false, "words"},
      {"blank", PillPhase::Open, true, " \n\u00A0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig rig;
    {
      auto pill = rig.state().pill->lock();
      pill->phase = c.phase;
      pill->take.emplace();
      if (c.engine) pill->take->engine.emplace();
      pill->take->pending_lens = LensRead{c.text, "ax"};
    }
    lens_capture_selection(*rig.app, rig.env);
    auto pill = rig.state().pill->lock();
    // The pending read is used up even when it is refused, so a later call cannot import a stale
    // selection.
    EXPECT_FALSE(pill->take->pending_lens.has_value());
    EXPECT_FALSE(pill->take->lens_capture.has_value());
    EXPECT_TRUE(rig.pill_events().empty());
    EXPECT_TRUE(rig.record.starting_with("log lens_summoned").empty());
  }
}

}  // namespace
}  // namespace quillon
