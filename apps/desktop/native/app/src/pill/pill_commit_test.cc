/*
 * Runs commit_take against a rig of fake windows, insertion, rendering, targets and lens, and
 * checks what each of them recorded. CommitRig sets up a pill whose take is finishing and builds a
 * complete job; the tests change single fields of it before sending. Tests that look at finished
 * results use commit, which joins the workers, while those that watch the 5 s release call
 * commit_take directly and step the wait by hand. Event strings begin with the window label, which
 * tells the branch's own events from those of the delivery.
 */
#include "pill/pill_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "program/program_desktop.h"
#include "pill/paragraph_post.h"
#include "pill/pill_delivery.h"
#include "pill/pill_events.h"
#include "pill/pill_snapshot.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The rig's pill, the job and its report share this number. Tests of an older take give the pill
// the next one, 6, so that the job no longer owns the panel.
constexpr AttemptId kPillCommitAttempt = 5;
using test::kEditor;
using test::kEditorField;
// Kept apart so that the expected messages can be joined from plain pieces around the dash.
const std::string kDash = "\u2014";

// An engine holding `paragraphs`, each typed as a paragraph of its own.
using test::engine_of;

// Builds the JSON with the same writer and key order as the code under test, because the events
// are compared as whole strings.
std::string error_event(const std::string& message, const std::string& text) {
  JsonWriter w;
  w.begin_object().key("kind").string_value("error").key("message").string_value(message);
  w.key("text").string_value(text).end_object();
  return w.take();
}

// One take's commit over the pill rig.
struct CommitRig {
  // The variable is cleared first, so a value in the environment of the test run cannot turn lens
  // writes into dry runs.
  CommitRig() : dry_run("QUILLON_DEBUG_LENS_DRYRUN", std::nullopt) {
    platform::WindowSpec main;
    main.label = "main";
    main.visible = false;
    EXPECT_EQ(platform::error_text(rig.shell.create_window(main)), "");
    // The take has been torn down: finalize left it Finishing, and it still owns the panel.
    auto pill = rig.state().pill->lock();
    // The lock is held until the constructor ends, which is why the window is created before it is
    // taken.
    pill->phase = PillPhase::Finishing;
    pill->attempt = kPillCommitAttempt;
  }

  // A job that would succeed as it stands: it has a target, a pinned field and nothing committed
  // yet. The finish request lies one second before the rig's clock, which gives the 1000 ms the
  // send test expects.
  CommitJob job(const std::vector<std::string>& paragraphs) {
    DictationReport report;
    report.id = kPillCommitAttempt;
    report.selected_engine = "parakeet";
    report.target = "org.example.editor";
    return CommitJob{.engine = engine_of(paragraphs),
                     .lens_capture = std::nullopt,
                     .lens_warned = false,
                     .front_app = kEditor,
                     .field_pin = kEditorField,
                     .committed_paragraphs = 0,
                     .committed_texts = {},
                     .settings = AppSettings{},
                     .report = std::move(report),
                     .attempt = kPillCommitAttempt,
                     .finish_requested_at = rig.clock_now - seconds(1)};
  }
  // Commits and lets every worker the commit started end (a 5 s release is cut short, not run).
  void commit(CommitJob job) {
    // Not for tests that need the closing event of a refused or failed send, since joining ends
    // that wait early.
    commit_take(*rig.app, rig.env, std::move(job));
    rig.app->join_workers();
  }
  // Writes each event as label, colon, payload. An event sent without a label therefore begins
  // with the colon, as in the closed event after a delivery, while closing without an insert gives
  // "pill:".
  std::vector<std::string> events(std::string_view event) {
    std::vector<std::string> out;
    for (const auto& s : rig.shell.sent_named(event)) out.push_back(s.label + ":" + s.payload_json);
    return out;
  }
  // The prefix picks out the take reports, so the number of lines is the number of reports.
  std::vector<std::string> report_lines() { return rig.record.starting_with("log dictation: id="); }
  // Copies the text out while the lock is held, so callers compare a value of their own.
  std::string captures() { return *rig.state().cap->lock(); }
  // No log line carries `words`.
  void expect_not_logged(const std::string& words) {
    // Searches every recorded call and not only the log lines, so the words may not turn up in any
    // of them.
    for (const std::string& line : rig.record.calls()) EXPECT_EQ(line.find(words), std::string::npos) << line;
  }

  // Declared before the rig, so the variable is cleared before the rig is built and put back after
  // it is gone.
  test::ScopedEnv dry_run;
  test::PillRig rig;
};

// Lets the simple tests use the rig's members directly; table tests build a fresh CommitRig for
// each case instead, so no recorded call carries over.
struct PillCommit : ::testing::Test, CommitRig {};

TEST_F(PillCommit, ASendRendersForTheTargetDeliversReportsAndClosesThePanel) {
  // The counter is shared by the whole process, so the test compares it with its earlier value and
  // not with a fixed number.
  const std::uint32_t commits_before = successful_pill_commits().load();
  CommitJob sent = job({"zebra crossing"});
  // Read before the job is moved into commit, which leaves nothing usable behind.
  const std::string formed = sent.engine.formed_text();
  commit(std::move(sent));

  EXPECT_EQ(*rig.state().commit->lock(), formed);
  EXPECT_EQ(events("tutorial_signal"), std::vector<std::string>{R"(main:"pill_commit")"});
  // A target with no special profile gets clean plain text plus both rich forms.
  EXPECT_EQ(rig.rendering.calls(), std::vector<std::string>{"render clean rtf_html"});
  EXPECT_EQ(rig.insertion.calls(), std::vector<std::string>{"insert [" + formed + "] rtf html"});
  // The clock stands still in the rig, so the insert takes 0 ms, and the 1000 ms come wholly from
  // the finish request set one second back.
  EXPECT_TRUE(rig.logged("pill_committed: chars=" + std::to_string(formed.size()) +
                         " strategy=Ax insert_ms=0 commit_to_visible_ms=1000"));
  const std::vector<std::string> reports = report_lines();
  ASSERT_EQ(reports.size(), 1u);
  // The spaces on both sides make the value match as a whole word of the report line.
  EXPECT_NE(reports[0].find(" outcome=ok "), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find(" insert_strategy=Ax insert_ms=0 chars=" + std::to_string(formed.size()) +
                            " release_to_visible_ms=1000 "),
            std::string::npos)
      << reports[0];
  EXPECT_TRUE(reports[0].ends_with(" target=org.example.editor")) << reports[0];
  EXPECT_EQ(successful_pill_commits().load(), commits_before + 1);
  // One event in all: a successful delivery closes the panel and sends no error or hint.
  EXPECT_EQ(rig.pill_events(), std::vector<std::string>{R"(:{"kind":"closed"})"});
  EXPECT_EQ(captures(), formed) << "the commit is archived";
  expect_not_logged("zebra");
}

TEST_F(PillCommit, TheTargetsFormatProfileChoosesTheRendering) {
  struct Case {
    const char* name;
    std::string captured_bundle;       // of the application captured at summon
    std::optional<FrontApp> in_front;  // asked only when the captured one has no bundle id
    FormatOverrides overrides;
    std::string render;
  };
  const FrontApp obsidian{.name = "Obsidian", .bundle_id = "md.obsidian"};
  // The table goes from the default through built-in profiles to an override that beats one of
  // them; the last two rows cover a captured application without a bundle id.
  const Case cases[] = {
      {"any application", "org.example.editor", std::nullopt, {}, "render clean rtf_html"},
      {"a Markdown editor", "md.obsidian", std::nullopt, {}, "render markdown none"},
      {"a terminal", "com.apple.Terminal", std::nullopt, {}, "render clean none"},
      {"the user's override", "md.obsidian", std::nullopt,
       {{"md.obsidian", FormatProfile{PlainFormat::Clean, RichFormat::None}}}, "render clean none"},
      {"no bundle id: the application in front now", "", obsidian, {}, "render markdown none"},
      {"no bundle id and nothing in front", "", std::nullopt, {}, "render clean rtf_html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig fresh;
    // Matters only to the rows with an empty captured id, where the application in front is asked
    // for.
    fresh.rig.targets.set_front_app(c.in_front);
    CommitJob sent = fresh.job({"hello"});
    // The captured application itself stays in the job even when its id is empty, so the send is
    // not refused.
    sent.front_app->bundle_id = c.captured_bundle;
    sent.settings.format_app_overrides = c.overrides;
    fresh.commit(std::move(sent));
    EXPECT_EQ(fresh.rig.rendering.calls(), std::vector<std::string>{c.render});
    // One call reads the field for the archive; a second is made only when the bundle id has to be
    // looked up.
    EXPECT_EQ(fresh.rig.targets.calls().size(), c.captured_bundle.empty() ? 2u : 1u)
        << "front_app when asked, and the secure read of the archive";
  }
}

TEST_F(PillCommit, ASendWithoutACapturedTargetIsRefusedAndKeepsTheWords) {
  CommitJob sent = job({"zebra crossing"});
  // Everything else in the job stays complete, so the missing target is the one reason for the
  // refusal.
  sent.front_app.reset();
  const std::string formed = sent.engine.formed_text();
  // Called without joining, because a join would cut the 5 s wait short and the closing event
  // would never come.
  commit_take(*rig.app, rig.env, std::move(sent));
  // The release runs on a worker, so the test waits until its sleep has begun before reading the
  // duration.
  rig.waits.await_begun(1);
  EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>{milliseconds(5000)});
  EXPECT_TRUE(rig.logged("pill commit refused: no target captured at summon"));
  const std::vector<std::string> reports = report_lines();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(" outcome=no_target "), std::string::npos) << reports[0];
  // Nothing was inserted, so the report has a dash for the strategy and zeros for the numbers.
  EXPECT_NE(reports[0].find(" insert_strategy=- insert_ms=0 chars=0 release_to_visible_ms=0 "), std::string::npos);
  EXPECT_TRUE(rig.insertion.calls().empty());
  // Until the wait ends, the error is the only event, and it carries the words.
  EXPECT_EQ(rig.pill_events(), std::vector<std::string>{"pill:" + error_event(std::string(kNoTargetMessage), formed)});

  rig.waits.release();
  // The worker emits the closing event some time after the release, so the count is polled.
  EXPECT_TRUE(test::PillRig::eventually([&] { return rig.pill_events().size() == 2; }));
  EXPECT_EQ(rig.pill_events().back(), R"(:{"kind":"closed"})") << "closed 5 s later";
  rig.app->join_workers();
  // The refusal comes after archiving, so the words are kept there as well as in the error.
  EXPECT_EQ(captures(), formed);
  expect_not_logged("zebra");
}

TEST_F(PillCommit, ThePreCommitMacroRunsIsSkippedOrLosesItsLanguageModelStep) {
  struct Case {
    const char* name;
    std::vector<Call> macro;  // none: the setting names a macro the engine lacks
    std::uint64_t committed;
    std::vector<std::string> logs;
    std::vector<std::string> events;  // before the panel closes
    bool trimmed;                     // the filler is gone from what is delivered
  };
  const std::string skipped = R"(pill:{"kind":"notices","notices":["precommit_macro_skipped"]})";
  // The model-step row still expects the filler to be gone: trim_fillers has done its work, and
  // only the step that waits for a model is cancelled. The auto-commit row keeps the filler
  // because the macro never starts.
  const Case cases[] = {
      {"ran", {Call{"trim_fillers", {}}}, 0, {"log pill_precommit_macro_ran"},
       {R"(pill:{"kind":"precommit_macro","name":"signoff"})"}, true},
      {"a language-model step", {Call{"trim_fillers", {}}, Call{"polish", {}}}, 0,
       {"log pill: pre-commit macro contained T3 " + kDash + " skipped"}, {}, true},
      {"after auto-commit", {Call{"trim_fillers", {}}}, 1,
       {"log pill: pre-commit macro skipped " + kDash + " paragraphs already auto-committed"}, {skipped}, false},
      {"unknown", {}, 0, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig fresh;
    // The filler sits in the second paragraph, so it is still part of what is sent when the first
    // counts as committed.
    CommitJob sent = fresh.job({"before", "one um two"});
    // For the unknown row the setting below names a macro that was never added to the engine.
    if (!c.macro.empty()) sent.engine.user_macros["signoff"] = c.macro;
    sent.settings.insert_precommit_macro = "signoff";
    // Only the count is set and the texts stay empty, so the first paragraph is left out by
    // position.
    sent.committed_paragraphs = c.committed;
    fresh.commit(std::move(sent));

    std::vector<std::string> logs;
    // Keeps just the macro's own lines; delivery and report lines would otherwise have to be
    // listed in each row.
    for (const std::string& line : fresh.rig.record.calls())
      if (line.starts_with("log pill: pre") || line.starts_with("log pill_precommit")) logs.push_back(line);
    EXPECT_EQ(logs, c.logs);
    std::vector<std::string> events = fresh.rig.pill_events();
    ASSERT_FALSE(events.empty());
    // The last event is the delivery closing the panel, common to all rows, so it is taken off
    // before the comparison.
    events.pop_back();  // closed
    EXPECT_EQ(events, c.events);
    const std::vector<RenderedText> inserted = fresh.rig.insertion.texts();
    ASSERT_EQ(inserted.size(), 1u);
    // Compares two truth values: no "um" in the text has to coincide with the row expecting a
    // trim.
    EXPECT_EQ(inserted[0].plain.find("um") == std::string::npos, c.trimmed) << inserted[0].plain;
  }
}

TEST_F(PillCommit, AMacroLanguageModelStepIsCancelledInTheDocument) {
  CommitJob sent = job({"one um two"});
  sent.engine.user_macros["signoff"] = {Call{"trim_fillers", {}}, Call{"polish", {}}};
  sent.settings.insert_precommit_macro = "signoff";
  // Watch the engine through the commit: the rig's copy of a finalize would not see the macro run.
  Engine probe = sent.engine.clone();
  (void)probe.run_command("signoff");
  // Guards the test itself: if the macro queued no model step, the delivery below would prove
  // nothing.
  ASSERT_FALSE(probe.pending_t3_seqs().empty()) << "the macro queues a language-model step";
  commit(std::move(sent));
  // commit has joined the workers by now, so a send that waited on the model could not have got
  // here with its text inserted.
  EXPECT_EQ(rig.insertion.texts().size(), 1u) << "the text is delivered without waiting for a model";
}

TEST_F(PillCommit, AutoCommittedParagraphsAreLeftOutAndTheRestGoesAsPlainText) {
  struct Case {
    const char* name;
    std::uint64_t committed;
    std::vector<std::string> committed_texts;
    std::string delivered;  // "" for none
    bool revised;
  };
  // Taken from an engine's formed text and not written out, so the expectations follow what the
  // engine makes of the typed words.
  const std::vector<std::string> paragraphs = split_pill_paragraphs(engine_of({"alpha", "beta", "gamma"}).formed_text());
  ASSERT_EQ(paragraphs.size(), 3u);
  // In the revised row the second text no longer matches, so "beta" is sent again together with
  // "gamma", joined by a blank line. The last row has a count of 3 for 3 paragraphs, which leaves
  // nothing.
  const Case cases[] = {
      {"by count", 2, {}, paragraphs[2], false},
      {"by text", 2, {paragraphs[0], paragraphs[1]}, paragraphs[2], false},
      {"a committed paragraph revised", 2, {paragraphs[0], "beta as it was"}, paragraphs[1] + "\n\n" + paragraphs[2],
       true},
      {"everything committed", 3, {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig fresh;
    CommitJob sent = fresh.job({"alpha", "beta", "gamma"});
    sent.committed_paragraphs = c.committed;
    sent.committed_texts = c.committed_texts;
    // The whole text, kept for the archive check, since the delivered part is shorter.
    const std::string formed = sent.engine.formed_text();
    fresh.commit(std::move(sent));

    // Each row has something committed, so even the one that sends nothing never asks for a
    // rendering.
    EXPECT_TRUE(fresh.rig.rendering.calls().empty()) << "no rich copies beside paragraphs already inserted";
    EXPECT_EQ(fresh.rig.logged(std::string(kCommittedRevisedLine)), c.revised);
    const std::vector<std::string> hints = fresh.events("pill");
    // The hint goes out without a window label, hence the bare colon in front of its payload.
    const std::string hint = ":" + pill_message_payload("hint", kCommittedRevisedHint);
    EXPECT_EQ(std::find(hints.begin(), hints.end(), hint) != hints.end(), c.revised);
    // The tutorial is signalled before the text is looked at, so it counts a send that inserts
    // nothing too.
    EXPECT_EQ(fresh.events("tutorial_signal").size(), 1u);
    if (c.delivered.empty()) {
      EXPECT_TRUE(fresh.rig.insertion.calls().empty());
      EXPECT_TRUE(fresh.report_lines().empty());
      // The label shows that the panel was closed by the commit itself and not by a delivery.
      EXPECT_EQ(fresh.rig.pill_events(), std::vector<std::string>{R"(pill:{"kind":"closed"})"});
      // The blank check returns before archiving, so the archive stays empty here.
      EXPECT_EQ(fresh.captures(), "") << "nothing was sent";
    } else {
      EXPECT_EQ(fresh.rig.insertion.calls(), std::vector<std::string>{"insert [" + c.delivered + "]"});
      EXPECT_EQ(fresh.captures(), formed) << "the archive keeps the whole text";
    }
  }
}

TEST_F(PillCommit, AFailedDeliveryShowsTheErrorToItsTakeAndClosesFiveSecondsLater) {
  struct Case {
    const char* name;
    InsertResult answer;
    std::string message;
  };
  // A plain failure shows its reason unchanged, while an interrupted one puts the reason in
  // brackets behind a warning that part of the text may be in the target.
  const Case cases[] = {
      {"failed", InsertFailed{"no focused field"}, "no focused field"},
      {"partial", InsertPartial{InsertStrategy::Keys, "stopped"},
       "typing was interrupted " + kDash + " part may have landed; check the target (stopped)"},
      {"secure field", InsertFailed{"secure field " + kDash + " nothing inserted"},
       "secure field " + kDash + " nothing inserted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig fresh;
    fresh.rig.insertion.answer(c.answer);
    CommitJob sent = fresh.job({"zebra crossing"});
    const std::string formed = sent.engine.formed_text();
    // Not joined, for the same reason as in the refusal test: the closing event after the wait is
    // checked below.
    commit_take(*fresh.rig.app, fresh.rig.env, std::move(sent));
    fresh.rig.waits.await_begun(1);
    EXPECT_TRUE(fresh.rig.logged("pill commit failed: " + c.message));
    const std::vector<std::string> reports = fresh.report_lines();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(" outcome=insert_failed "), std::string::npos);
    // A partial insert is reported like a complete failure, with no strategy, time or characters.
    EXPECT_NE(reports[0].find(" insert_strategy=- insert_ms=0 chars=0 release_to_visible_ms=0 "), std::string::npos);
    // This error comes from the delivery and has no label, unlike the refusal's, which is
    // addressed to "pill".
    EXPECT_EQ(fresh.rig.pill_events(), std::vector<std::string>{":" + error_event(c.message, formed)});
    fresh.rig.waits.release();
    EXPECT_TRUE(test::PillRig::eventually([&] { return fresh.rig.pill_events().size() == 2; }));
    EXPECT_EQ(fresh.rig.pill_events().back(), R"(:{"kind":"closed"})");
    fresh.expect_not_logged("zebra");
  }
}

TEST_F(PillCommit, AnOlderTakesFailedDeliveryKeepsItsWordsWhereTheSettingsAllow) {
  struct Case {
    const char* name;
    bool archive;
    bool secure;
    std::string line;
    bool archived;
  };
  const std::string suppressed = "log insert error suppressed (newer pill owns the panel) " + kDash + " text ";
  // The words end up in one of two places. They are archived only if the setting allows it and the
  // field is not secure; otherwise they stay in the application error.
  const Case cases[] = {
      {"archived", true, false, suppressed + "archived", true},
      {"archiving off", false, false, suppressed + "kept in the error", false},
      {"a secure field", true, true, suppressed + "kept in the error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig fresh;
    {
      auto pill = fresh.rig.state().pill->lock();
      // A newer take now owns the panel; the block ends the lock before the commit needs it.
      pill->attempt = kPillCommitAttempt + 1;
      pill->phase = PillPhase::Open;
    }
    FieldRead field;
    field.secure = c.secure;
    // Archiving asks the targets for the field, so the secure flag has to be in place before the
    // send.
    fresh.rig.targets.set_field(field);
    fresh.rig.insertion.answer(InsertFailed{"no focused field"});
    CommitJob sent = fresh.job({"zebra crossing"});
    sent.settings.insert_archive_commits = c.archive;
    const std::string formed = sent.engine.formed_text();
    fresh.commit(std::move(sent));

    // The full line is compared, because its ending tells where the words went.
    EXPECT_EQ(fresh.rig.record.starting_with(suppressed), std::vector<std::string>{c.line});
    EXPECT_TRUE(fresh.rig.pill_events().empty()) << "the newer take's panel is left alone";
    // With no error on the panel there is nothing to release later, so no wait may start.
    EXPECT_TRUE(fresh.rig.waits.durations().empty());
    // A separate event from the pill's own, so the words reach the user without touching the newer
    // take's panel.
    const std::vector<std::string> errors = fresh.events("app_error");
    if (c.archived) {
      EXPECT_EQ(fresh.captures(), formed);
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(fresh.captures(), "");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(formed), std::string::npos) << "the words are in the error";
    }
    // The line belongs to the secure row alone; with archiving switched off the field is not the
    // reason and nothing is logged about it.
    EXPECT_EQ(fresh.rig.logged("pill: nothing archived (secure field)"), c.secure);
    fresh.expect_not_logged("zebra");
  }
}

// Covers the successful counterpart of the case above: the insertion is reported as usual, but the
// closed event is held back because attempt 6 owns the panel.
TEST_F(PillCommit, AnOlderTakesDeliveryLeavesTheNewerPanelOpen) {
  {
    auto pill = rig.state().pill->lock();
    pill->attempt = kPillCommitAttempt + 1;
    pill->phase = PillPhase::Open;
  }
  commit(job({"hello"}));
  EXPECT_EQ(report_lines().size(), 1u);
  EXPECT_TRUE(rig.pill_events().empty());
  EXPECT_EQ(rig.state().pill->lock()->panel_state, PanelState::NotShown);
}

TEST_F(PillCommit, ALensSendReplacesTheSelectionOrClosesWithoutWriting) {
  struct Case {
    const char* name;
    // What the fake lens answers as the replacement, whatever text the take holds.
    std::string restored;
    std::string strategy;
    bool warned;
    bool dry_run;
    bool target;
    bool archive_original;
    std::vector<std::string> lens_calls;
    std::vector<std::string> logs;  // beside the "lens:" macro line, which every case has
    std::vector<std::string> events;
  };
  const std::string closed = R"(pill:{"kind":"closed"})";
  const std::string selection = "old zebra";
  // The dry-run text "new élève" is 11 bytes but 9 characters, which shows that the log counts
  // characters. The last three rows differ only in how the selection was read and whether the user
  // was warned: just the unwarned "ax" read passes the old text on for comparison.
  const Case cases[] = {
      {"nothing left", "  \n", "ax", false, false, true, true, {"restore"}, {"log lens_noop_send: at finalize"},
       {closed}},
      {"unchanged", selection, "ax", false, false, true, true, {"restore"}, {"log lens_noop_send: at finalize"},
       {closed}},
      {"dry run", "new \u00e9l\u00e8ve", "ax", false, true, true, true, {"restore"},
       {"log DEBUG: lens dry-run replacement = (9 chars)"}, {closed}},
      {"no target", "new words", "ax", false, false, false, false, {"restore"},
       {"log lens commit refused: no target captured at summon"},
       {"pill:" + error_event(std::string(kNoTargetMessage), "new words")}},
      {"read through accessibility", "new words", "ax", false, false, true, true,
       {"restore", "lens_write [new words] expected=[old zebra]"}, {}, {}},
      {"sent again after the warning", "new words", "ax", true, false, true, true,
       {"restore", "lens_write [new words] expected=none"}, {}, {}},
      {"read by a copy", "new words", "copy", false, false, true, true,
       {"restore", "lens_write [new words] expected=none"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig fresh;
    // Made after the rig, so it overrides the rig's clearing of the variable, and it is undone
    // first when the case ends.
    test::ScopedEnv dry("QUILLON_DEBUG_LENS_DRYRUN",
                        c.dry_run ? std::optional<std::string>("1") : std::optional<std::string>());
    fresh.rig.lens.set_restored(c.restored);
    CommitJob sent = fresh.job({"new words"});
    sent.lens_capture = LensRead{.text = selection, .strategy = c.strategy};
    sent.lens_warned = c.warned;
    // Set in all rows to show that a lens send passes the macro over and says so; the engine does
    // not even hold it.
    sent.settings.insert_precommit_macro = "signoff";
    sent.settings.lens_archive_originals = c.archive_original;
    if (!c.target) sent.front_app.reset();
    commit_take(*fresh.rig.app, fresh.rig.env, std::move(sent));
    // Waits for the release to start; the join after it cuts the 5 s short, so the row expects the
    // error and no closed event.
    if (!c.target) fresh.rig.waits.await_begun(1);
    fresh.rig.app->join_workers();

    EXPECT_EQ(fresh.rig.lens.calls(), c.lens_calls);
    std::vector<std::string> logs;
    for (const std::string& line : fresh.rig.record.calls())
      if (line.starts_with("log lens") || line.starts_with("log DEBUG")) logs.push_back(line);
    // The macro line comes first because it is logged before the replacement is worked out.
    std::vector<std::string> expected_logs{"log lens: pre-commit macro skipped in lens mode"};
    expected_logs.insert(expected_logs.end(), c.logs.begin(), c.logs.end());
    EXPECT_EQ(logs, expected_logs);
    EXPECT_EQ(fresh.rig.pill_events(), c.events);
    // Two lens calls mean that the write was reached. A dry run never writes, yet archives the
    // original beforehand, while the two no-op rows leave before archiving and the row without a
    // target has it switched off.
    const bool wrote_original = c.lens_calls.size() == 2 || c.dry_run;
    EXPECT_EQ(fresh.captures(), wrote_original ? selection : "");
    // A lens send goes through the lens alone and never through the insertion that plain takes
    // use.
    EXPECT_TRUE(fresh.rig.insertion.calls().empty());
    // Only the refusal logs a report at this point; a write takes the report with it, and a send
    // that closes quietly logs none.
    EXPECT_EQ(fresh.report_lines().size(), c.target ? 0u : 1u);
    fresh.expect_not_logged("zebra");
    fresh.expect_not_logged("words");
  }
}

// Compares the job that reached the fake lens field by field, since most of it is moved and a
// forgotten field would arrive empty with no other sign.
TEST_F(PillCommit, TheLensWriteCarriesTheTakesReportAndSettings) {
  rig.lens.set_restored("new words");
  CommitJob sent = job({"new words"});
  sent.lens_capture = LensRead{.text = "old", .strategy = "ax"};
  sent.settings.insert_app_overrides = {{"org.example.editor", "keys"}};
  sent.settings.insert_archive_commits = false;
  commit(std::move(sent));
  const std::vector<LensWriteJob> writes = rig.lens.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].attempt, kPillCommitAttempt);
  EXPECT_EQ(writes[0].report.target, "org.example.editor");
  EXPECT_EQ(writes[0].front_app, kEditor);
  EXPECT_EQ(writes[0].field_pin, kEditorField);
  EXPECT_EQ(writes[0].app_overrides, (StringMap{{"org.example.editor", "keys"}}));
  // Equal to the rig's clock, so the start time comes from the environment's clock and not from
  // the system's.
  EXPECT_EQ(writes[0].commit_start, rig.clock_now);
  // Follows the plain archive setting, switched off above, and not the one for archiving
  // originals.
  EXPECT_FALSE(writes[0].archive_failed);
  EXPECT_EQ(*rig.state().commit->lock(), "new words") << "the formed text is the last commit, lens or not";
}

TEST_F(PillCommit, TheProgramsLensWriteFailsAndKeepsTheWordsInThePill) {
  LensWriteJob write;
  write.attempt = kPillCommitAttempt;
  write.replacement = "new words";
  // Calls the program's own lens operations and not the rig's fake, with a job that has no target
  // application.
  lens_operations().lens_write(*rig.app, std::move(write));
  EXPECT_EQ(rig.pill_events(),
            std::vector<std::string>{":" + error_event(std::string(kNoTargetDesktop), "new words")})
      << "without the X11 desktop nothing is replaced";
}

}  // namespace
}  // namespace quillon
