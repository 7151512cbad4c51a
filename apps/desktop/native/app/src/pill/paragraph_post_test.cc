/*
 * Drives the paragraph auto-commit with a rig whose waits and insertions the tests hold and
 * release, and checks the slicing function on its own with a table of lists. A threaded test fills
 * the pill under its lock, starts the grace's thread, waits until that thread is in its wait,
 * changes state if the case needs it, and then releases it. Results are read back from the rig as
 * inserted texts, log lines, messages to the pill and the take's committed count and texts. Where
 * a post is expected, its closing log line must be seen before the workers are joined, or the
 * posting worker may never start.
 */
#include "pill/paragraph_post.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ingest/ingest_loop.h"
#include "pill/pill_finalize.h"
#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

using std::chrono::seconds;
using Paragraphs = std::vector<std::string>;

// The posting worker compares this with the pill's attempt, so a test that increments the attempt
// makes the job stale. It differs from kGeneration, so code that mixed up the two numbers would
// not match.
constexpr AttemptId kParagraphPostAttempt = 7;
constexpr std::uint64_t kGeneration = 4;

using test::kEditor;
using test::kEditorField;

// An engine whose typed texts each stand as a paragraph of their own.
Engine engine_with_paragraphs(const Paragraphs& texts) {
  Engine engine;
  for (const std::string& text : texts) engine.push_typed_text(text);
  return engine;
}

// Four paragraphs: three finished, the fourth still being spoken.
const Paragraphs kSpoken = {"first part", "second part", "third part", "still speaking"};
// What is left of kSpoken once find_paragraphs drops the last paragraph, and so the committed
// texts expected after a post with bound 3.
const Paragraphs kFinished = {"first part", "second part", "third part"};

TEST(ParagraphsAfterCommitted, SlicesAfterWhatTheTargetHas) {
  struct Case {
    const char* name;
    Paragraphs current;
    Paragraphs committed;
    Paragraphs expected;
    bool revised;
  };
  // The search covers the first min(current, committed) paragraphs. For "a middle one revised"
  // that is 3: A matches at 0, B matches nothing, C matches at 2, so the result starts at 3 with
  // D, and B2 is not sent. For "a repeat later on" it is 2: the A at index 2 lies outside, nothing
  // matches, and the whole list comes back. For "fewer than committed" it is 1: A matches at 0 and
  // nothing remains, yet `revised` is true.
  const Case cases[] = {
      {"nothing committed", {"A", "B"}, {}, {"A", "B"}, false},
      {"committed unchanged", {"A", "B", "C", "D"}, {"A", "B"}, {"C", "D"}, false},
      {"all committed", {"A", "B"}, {"A", "B"}, {}, false},
      {"a middle one revised", {"A", "B2", "C", "D"}, {"A", "B", "C"}, {"D"}, true},
      {"the last one revised", {"A", "B", "C2", "D"}, {"A", "B", "C"}, {"C2", "D"}, true},
      {"two merged", {"A B", "C", "D"}, {"A", "B", "C"}, {"D"}, true},
      {"one deleted", {"A", "C", "D"}, {"A", "B", "C"}, {"D"}, true},
      {"the first one deleted", {"B", "X"}, {"A", "B"}, {"X"}, true},
      {"none still equal", {"A2", "B2", "C"}, {"A", "B"}, {"A2", "B2", "C"}, true},
      {"fewer than committed", {"A"}, {"A", "B"}, {}, true},
      // A new paragraph that repeats an inserted one is new text, not the inserted one moved.
      {"a repeat later on", {"A2", "X", "A"}, {"A", "B"}, {"A2", "X", "A"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected value, so the check fails if the function leaves the
    // flag unwritten on either path.
    bool revised = !c.revised;
    EXPECT_EQ(paragraphs_after_committed(c.current, c.committed, revised), c.expected);
    EXPECT_EQ(revised, c.revised);
  }
}

// An open tap take of kParagraphPostAttempt into the editor whose grace kGeneration opened.
void open_take(test::PillRig& rig, const Paragraphs& texts = kSpoken) {
  // Held until the function returns, so a thread that locks the pill sees the take either not at
  // all or completely set up.
  auto pill = rig.state().pill->lock();
  pill->phase = PillPhase::Open;
  pill->attempt = kParagraphPostAttempt;
  pill->take_generation = kGeneration;
  // Set so that a test can tell whether find_paragraphs got as far as clearing it.
  pill->take.emplace().grace_pending = true;
  pill->take->engine = engine_with_paragraphs(texts);
  // Without a front app find_paragraphs logs a skip, and without an engine it returns silently, so
  // both are needed for a post.
  pill->take->front_app = kEditor;
  pill->take->field_pin = kEditorField;
}

struct ParagraphAutocommit : ::testing::Test {
  // The member hides the free function of the same name, so the call has to be qualified.
  void open_take(const Paragraphs& texts = kSpoken) { quillon::open_take(rig, texts); }
  // Starts the grace's thread and lets its 2 s pass.
  void run_grace(std::uint64_t bound = 3) {
    start_paragraph_autocommit(*rig.app, rig.env, PillGrace{.take_generation = kGeneration, .paragraph_bound = bound});
    // Returns with the thread still in its wait. The test can now change the pill, and
    // rig.waits.release() lets the thread go on.
    rig.waits.await_begun(1);
    EXPECT_EQ(rig.waits.durations().at(0), seconds(2));
  }
  // Ends the grace and lets its post finish: joining earlier would stop the application's threads
  // before the grace's thread started its worker.
  void end_grace() {
    rig.waits.release();
    // The worker writes its closing line after it has updated the pill and let go of the post, so
    // the committed count is settled once the line is seen.
    EXPECT_TRUE(test::PillRig::eventually([&] { return post_reported(rig); }));
    rig.app->join_workers();
  }
  // Whether the posting worker wrote its closing line.
  static bool post_reported(const test::PillRig& on) {
    // The second prefix also matches the skipped and aborted lines, so true means that an outcome
    // was logged, not that text went in. The line about revised paragraphs starts with "log pill:"
    // and matches neither prefix, so it does not end the wait before the post is done.
    for (const std::string& line : on.record.calls())
      if (line.starts_with("log pill_committed") || line.starts_with("log paragraph auto-commit")) return true;
    return false;
  }
  Paragraphs inserted() {
    Paragraphs out;
    for (const RenderedText& text : rig.insertion.texts()) out.push_back(text.plain);
    return out;
  }
  // Keeps the messages that carry no window label, which is how those sent through emit_all appear
  // in the rig.
  std::vector<std::string> events_to_all() {
    std::vector<std::string> out;
    for (const auto& sent : rig.shell.sent_named("pill"))
      if (sent.label.empty()) out.push_back(sent.payload_json);
    return out;
  }

  test::PillRig rig;
};

TEST_F(ParagraphAutocommit, PostsTheFinishedParagraphsOnceTheGraceEnds) {
  open_take();
  run_grace();
  end_grace();

  ASSERT_EQ(rig.insertion.texts().size(), 1u);
  const RenderedText posted = rig.insertion.texts().at(0);
  // join_paragraphs puts a blank line between paragraphs, and the worker adds one more at the end,
  // so that the next post starts a paragraph of its own.
  EXPECT_EQ(posted.plain, "first part\n\nsecond part\n\nthird part\n\n");
  EXPECT_FALSE(posted.rtf);
  EXPECT_FALSE(posted.html);
  EXPECT_EQ(rig.record.calls(), std::vector<std::string>{"log pill_committed: paragraph auto-commit"});
  auto pill = rig.state().pill->lock();
  EXPECT_EQ(pill->take->committed_paragraphs, 3u);
  EXPECT_EQ(pill->take->committed_texts, kFinished);
  EXPECT_FALSE(pill->take->grace_pending);
  // end_post clears these two only when the pill still holds the job's own post id. If they stayed
  // set, later graces would find a post in flight and send nothing.
  EXPECT_FALSE(pill->post_in_flight);
  EXPECT_FALSE(pill->post_cancel);
}

TEST_F(ParagraphAutocommit, AGraceThatNoLongerAppliesDoesNothing) {
  struct Case {
    const char* name;
    std::function<void(PillState&)> change;
    std::vector<std::string> log;
    // True for the rows stopped by the first check of find_paragraphs, which returns before the
    // flag is cleared. The later checks come after the clearing, so their rows expect false.
    bool grace_pending_after;
  };
  const Case cases[] = {
      // A spoken cancel moves the take generation on.
      {"cancelled by voice", [](PillState& p) { ++p.take_generation; }, {}, true},
      {"the pill is finishing", [](PillState& p) { p.phase = PillPhase::Finishing; }, {}, true},
      {"a post still typing", [](PillState& p) { p.post_in_flight = 99; }, {}, false},
      {"no target captured",
       [](PillState& p) { p.take->front_app.reset(); },
       {"log paragraph auto-commit skipped: no target captured at summon"},
       false},
      {"the bound already committed",
       [](PillState& p) {
         // find_paragraphs reads the texts, not the count. With three committed, the first new
         // paragraph is index 3 and the bound is min(3, 3) = 3, so nothing is left to post.
         p.take->committed_texts = kFinished;
         p.take->committed_paragraphs = 3;
       },
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's rig is built once for the whole test, not for each row. A rig per row keeps
    // log lines and pill state from carrying over.
    test::PillRig fresh;
    quillon::open_take(fresh);
    start_paragraph_autocommit(*fresh.app, fresh.env, PillGrace{.take_generation = kGeneration, .paragraph_bound = 3});
    fresh.waits.await_begun(1);
    // The lock lasts for this one statement. It has to be free again before the release, because
    // the thread takes it to look for paragraphs.
    c.change(*fresh.state().pill->lock());
    fresh.waits.release();
    // No posting worker starts in these rows, so there is no worker that an early join could keep
    // from starting.
    fresh.app->join_workers();
    EXPECT_EQ(fresh.insertion.calls(), std::vector<std::string>{});
    EXPECT_EQ(fresh.record.calls(), c.log);
    EXPECT_EQ(fresh.state().pill->lock()->take->grace_pending, c.grace_pending_after);
  }
}

TEST_F(ParagraphAutocommit, TheBoundOfTheGraceLimitsThePost) {
  open_take();
  // Three paragraphs are finished, but min(3, 2) = 2 go out. "third part" stays uncommitted.
  run_grace(2);
  end_grace();
  EXPECT_EQ(inserted(), Paragraphs{"first part\n\nsecond part\n\n"});
  EXPECT_EQ(rig.state().pill->lock()->take->committed_paragraphs, 2u);
}

// The insertion's answer decides what counts as committed, the log line, and what the pill is told.
TEST_F(ParagraphAutocommit, ReportsEveryInsertionResult) {
  struct Case {
    const char* name;
    InsertResult result;
    std::string log;
    std::vector<std::string> events;
    std::uint64_t committed;
  };
  // Unverified and partial results count as landed, so all three paragraphs are committed and the
  // final delivery leaves them out; sending them again could double text in the target. Failed and
  // cancelled results commit nothing.
  const Case cases[] = {
      {"unverified",
       InsertUnverified{InsertStrategy::Keys, "no echo"},
       "log paragraph auto-commit unverified via Keys (kept out of the final slice): no echo",
       {R"({"kind":"hint","message":"a paragraph may have landed — check the target"})"},
       3},
      {"partial",
       InsertPartial{InsertStrategy::Paste, "stopped"},
       "log paragraph auto-commit partial via Paste (kept out of the final slice): stopped",
       {R"({"kind":"hint","message":"a paragraph may be partially inserted — check the target"})"},
       3},
      {"failed",
       InsertFailed{"the field refused the text"},
       "log paragraph auto-commit failed (text stays in the buffer): the field refused the text",
       {R"({"kind":"error","message":"the field refused the text"})"},
       0},
      {"cancelled",
       InsertCancelled{},
       "log paragraph auto-commit cancelled (round-18: no chip on a dead attempt)",
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PillRig fresh;
    quillon::open_take(fresh);
    fresh.insertion.answer(c.result);
    start_paragraph_autocommit(*fresh.app, fresh.env, PillGrace{.take_generation = kGeneration, .paragraph_bound = 3});
    fresh.waits.await_begun(1);
    fresh.waits.release();
    EXPECT_TRUE(test::PillRig::eventually([&] { return post_reported(fresh); }));
    // report_post logs before it emits, so the message may still be on its way when the line is
    // seen. Joining makes sure it has been sent before the events are read.
    fresh.app->join_workers();
    EXPECT_EQ(fresh.record.calls(), std::vector<std::string>{c.log});
    // The same filter as events_to_all, which reads the fixture's rig and not this row's.
    std::vector<std::string> to_all;
    for (const auto& sent : fresh.shell.sent_named("pill"))
      if (sent.label.empty()) to_all.push_back(sent.payload_json);
    EXPECT_EQ(to_all, c.events);
    auto pill = fresh.state().pill->lock();
    EXPECT_EQ(pill->take->committed_paragraphs, c.committed);
    EXPECT_EQ(pill->take->committed_texts.size(), c.committed);
    EXPECT_FALSE(pill->post_in_flight);
  }
}

// A failed post leaves its paragraphs uncommitted, so the send hands them over with the rest.
TEST_F(ParagraphAutocommit, AFailedPostIsDeliveredAgainAtTheEnd) {
  std::vector<std::uint64_t> handed_over;
  // Replaces the final delivery and records how many paragraphs it is told are already in the
  // target. It is set before the grace's thread starts, since that thread uses `env` by reference.
  rig.env.commit = [&](const Application&, CommitJob job) { handed_over.push_back(job.committed_paragraphs); };
  open_take();
  rig.insertion.answer(InsertFailed{"no field"});
  run_grace();
  end_grace();
  {
    auto pill = rig.state().pill->lock();
    pill->take->finish_kind = FinishKind::Commit;
    pill->take->pending_flush = 12;
  }
  ASSERT_TRUE(pill_finalize(*rig.app, rig.env, FinishKind::Commit, kParagraphPostAttempt, 12, false));
  // Zero means that no paragraph is left out of the delivery, so the text of the failed post goes
  // with it.
  EXPECT_EQ(handed_over, std::vector<std::uint64_t>{0});
}

TEST_F(ParagraphAutocommit, AWorkerWhoseTakeEndedInsertsNothing) {
  open_take();
  PostCancelToken token;
  {
    // Holding "settings lock" keeps the grace's thread between taking the post and starting its worker.
    auto settings = rig.state().settings->lock();
    run_grace();
    rig.waits.release();
    // find_paragraphs records the post under the pill's lock, before the thread asks for the
    // settings. Once the post shows up here, the thread cannot get past the settings lock to start
    // the worker.
    ASSERT_TRUE(test::PillRig::eventually([&] { return rig.state().pill->lock()->post_in_flight.has_value(); }));
    auto pill = rig.state().pill->lock();
    // Copied before the abort, which takes the token out of the pill.
    token = pill->post_cancel;
    // The pill closed and a new take began.
    abort_pill_post(*pill, rig.env.log);
    // The job carries attempt 7 and the pill now has 8. The abort has also removed the post id,
    // and either change alone makes the worker stop before inserting.
    ++pill->attempt;
  }
  EXPECT_TRUE(test::PillRig::eventually([&] { return post_reported(rig); }));
  rig.app->join_workers();
  EXPECT_EQ(rig.insertion.calls(), std::vector<std::string>{});
  EXPECT_TRUE(rig.logged("paragraph auto-commit aborted pre-post (cancelled or superseded)"));
  ASSERT_TRUE(token);
  EXPECT_EQ(token->load(), PostState::Cancelled);
  EXPECT_EQ(rig.state().pill->lock()->take->committed_paragraphs, 0u);
}

// A take aborted while its post types: the cancel waits in the token; what landed is fact, and the
// pill does not count it for the take that is gone.
TEST_F(ParagraphAutocommit, AnAbortMidPostIsStickyAndWhatLandedStays) {
  open_take();
  rig.insertion.block();
  run_grace();
  rig.waits.release();
  // Waits until the insertion is under way. An abort before that could find the token Idle and
  // cancel it outright, which is the case of the test above.
  rig.insertion.await_begun(1);
  PostCancelToken token;
  {
    auto pill = rig.state().pill->lock();
    token = pill->post_cancel;
    abort_pill_post(*pill, rig.env.log);
    ++pill->attempt;
  }
  ASSERT_TRUE(token);
  EXPECT_EQ(token->load(), PostState::CancelRequested);
  rig.insertion.let_go();
  // The worker is already running, so joining waits for it to finish and cannot keep it from
  // starting.
  rig.app->join_workers();
  EXPECT_EQ(token->load(), PostState::Posted);
  EXPECT_TRUE(rig.logged("pill: delivery mid-post at abort \u2014 cancel recorded (sticky)"));
  EXPECT_TRUE(rig.logged("pill_committed: paragraph auto-commit"));
  // The insertion did land, but the job's attempt no longer equals the pill's, so the worker
  // leaves the count alone.
  EXPECT_EQ(rig.state().pill->lock()->take->committed_paragraphs, 0u);
  EXPECT_EQ(events_to_all(), std::vector<std::string>{});
}

TEST_F(ParagraphAutocommit, TheAbortMovesTheTokenOnce) {
  struct Case {
    PostState before;
    PostState after;
    std::vector<std::string> log;
  };
  // The abort first tries Idle to Cancelled. When that fails, the exchange hands back the state it
  // found: Posting becomes CancelRequested, Posted is only logged, and the two cancelled states
  // match no branch and stay silent.
  const Case cases[] = {
      {PostState::Idle, PostState::Cancelled, {}},
      {PostState::Posting, PostState::CancelRequested,
       {"log pill: delivery mid-post at abort \u2014 cancel recorded (sticky)"}},
      {PostState::Posted, PostState::Posted, {"log pill: delivery already posted at abort \u2014 text is fact"}},
      {PostState::Cancelled, PostState::Cancelled, {}},
      {PostState::CancelRequested, PostState::CancelRequested, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    test::PillRig fresh;
    const auto token = std::make_shared<std::atomic<PostState>>(c.before);
    // The counter is reached without the rig and keeps its value from row to row, so the check
    // compares with the value before the abort and not with a fixed number.
    const std::uint64_t listen_before = listen_id().load();
    {
      auto pill = fresh.state().pill->lock();
      // Any number will do: unlike end_post, the abort clears the post without comparing its id.
      pill->post_in_flight = 5;
      pill->post_cancel = token;
      pill->take.emplace().warming_since = fresh.clock_now;
      pill->take->kept_error = "engine failed";
      abort_pill_post(*pill, fresh.env.log);
      EXPECT_FALSE(pill->post_in_flight);
      EXPECT_FALSE(pill->post_cancel);
      EXPECT_FALSE(pill->take->warming_since);
      EXPECT_FALSE(pill->take->kept_error);
    }
    EXPECT_EQ(token->load(), c.after);
    EXPECT_EQ(listen_id().load(), listen_before + 1);
    EXPECT_EQ(fresh.record.calls(), c.log);
  }
}

// A command changed a paragraph the target already has: the pill says so once and posts what follows
// the last paragraph the target still shares with the pill.
TEST_F(ParagraphAutocommit, ARevisedCommittedParagraphIsNamedNotSkipped) {
  open_take();
  {
    auto pill = rig.state().pill->lock();
    // The first committed text matches nothing and the second matches at index 1, so the new text
    // starts at index 2. With a bound of 3, only "third part" is posted.
    pill->take->committed_texts = {"first part as typed", "second part"};
    pill->take->committed_paragraphs = 2;
  }
  run_grace();
  end_grace();
  EXPECT_EQ(inserted(), Paragraphs{"third part\n\n"});
  EXPECT_EQ(rig.record.calls(), (std::vector<std::string>{"log pill: committed paragraphs revised",
                                                          "log pill_committed: paragraph auto-commit"}));
  EXPECT_EQ(events_to_all(), std::vector<std::string>{R"({"kind":"hint","message":"already-inserted paragraphs )"
                                                      R"(were changed here — the target keeps them as they were"})"});
  auto pill = rig.state().pill->lock();
  // The pill's present wording replaces the old texts, so the next comparison finds an unchanged
  // beginning and does not report the same revision again.
  EXPECT_EQ(pill->take->committed_texts, kFinished);
  EXPECT_EQ(pill->take->committed_paragraphs, 3u);
}

// Merged paragraphs leave nothing new before the bound: nothing is posted and nothing said yet; the
// next post or the final delivery tells of the revision with the text it sends.
TEST_F(ParagraphAutocommit, ARevisionWithNothingNewWaitsForTheNextDelivery) {
  open_take({"first part", "second part", "still speaking"});
  {
    auto pill = rig.state().pill->lock();
    // Two finished paragraphs face three committed ones, so the list counts as revised. "second
    // part" matches at index 1, the new text would start at 2, and the bound is min(2, 3) = 2, so
    // find_paragraphs clears `revised` and returns no job.
    pill->take->committed_texts = {"first", "part", "second part"};
    pill->take->committed_paragraphs = 3;
  }
  run_grace();
  // end_grace is not used here, because it waits for a closing line and this grace writes none.
  rig.waits.release();
  rig.app->join_workers();
  EXPECT_EQ(rig.insertion.calls(), std::vector<std::string>{});
  EXPECT_EQ(rig.record.calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillon
