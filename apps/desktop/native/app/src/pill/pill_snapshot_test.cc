/*
 * Checks how pill text is cut into paragraphs, the exact JSON of the snapshot, and when a word
 * batch brings a nudge or a grace. Most tests put an engine with known paragraphs into an open
 * take, adjust the take under the pill lock, and then call the snapshot function with the lock
 * released, since it takes the lock itself. The tables start each case with a rig of its own,
 * because a nudge or a grace leaves its mark on the take.
 */
#include "pill/pill_snapshot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ingest/ingest_loop.h"
#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

constexpr AttemptId kPillSnapshotAttempt = 4;

// An engine whose text is `paragraphs`, one typed paragraph each.
using test::engine_of;

// Joins with single spaces and none at the ends, so the word count of the text equals `count`.
std::string words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string("word");
  return text;
}

// Kept apart from the test fixture so that a table can build a fresh one for each case.
struct TakeRig {
  // An open tap take of kPillSnapshotAttempt on the current ListenId holding `engine`, with a target.
  void open_take(Engine engine, bool per_paragraph = true) {
    // This lock ends with the statement, before the pill lock is taken on the next line.
    rig.state().settings->lock()->insert_per_paragraph = per_paragraph;
    auto pill = rig.state().pill->lock();
    pill->phase = PillPhase::Open;
    pill->attempt = kPillSnapshotAttempt;
    // A known starting value: a grace that opens must raise it to 7, and a refused one must leave
    // it at 6.
    pill->take_generation = 6;
    pill->take.emplace().engine = std::move(engine);
    pill->take->front_app = FrontApp{.name = "Editor", .pid = 7, .bundle_id = "org.example.editor"};
  }
  PillOrigin origin() const { return PillOrigin{listen_id().load(), kPillSnapshotAttempt}; }
  std::optional<PostIngestSnapshot> after_batch() { return post_ingest_snapshot(*rig.app, rig.env, origin()); }

  test::PillRig rig;
};

// Adds the rig to a gtest fixture, so the tests below use `rig`, `open_take` and `after_batch` as
// their own members.
struct PillSnapshot : ::testing::Test, TakeRig {};

TEST(SplitPillParagraphs, CutsAtBlankLinesAndKeepsThePiecesAsTheyAre) {
  struct Case {
    std::string text;
    std::vector<std::string> paragraphs;
  };
  // Six line feeds are three cuts whose blank pieces drop out, while three line feeds are one cut
  // with a line feed left over for the second piece. A single line feed never cuts, so "two\nlines
  // " stays whole, trailing space included.
  const Case cases[] = {
      {"one\n\ntwo", {"one", "two"}},
      {"one\n\n\n\n\n\ntwo", {"one", "two"}},
      {"one\n\n\ntwo", {"one", "\ntwo"}},
      {" one \n\n \t\n\ntwo\nlines ", {" one ", "two\nlines "}},
      {"", {}},
      {"\n\n", {}},
      {"one", {"one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_pill_paragraphs(c.text), c.paragraphs) << c.text;
}

TEST_F(PillSnapshot, ABufferlessPillSendsTheEmptyDocument) {
  emit_pill_snapshot(*rig.app);
  EXPECT_EQ(rig.pill_events(),
            std::vector<std::string>{
                R"(pill:{"committed_paras":0,"flow":null,"formed":"","hold":false,"kind":"doc","lens":false,)"
                R"("listening":false,"paragraphs":0,"region":null,"region_prefix_paras":0,"target":null,)"
                R"("variables":[],"words":0})"});
}

TEST_F(PillSnapshot, TheDocumentCarriesTheTakeInNameOrder) {
  Engine engine = engine_of({"Dear Sam,", "the plan \"works\"."});
  (void)engine.run_command("mark start");
  (void)engine.run_command("spoken breaks");
  // "spoken breaks" has moved the flow off its defaults, so an object is expected where the empty
  // document has null. The mark comes after all five words of the text, which gives `at_tok` 5.
  open_take(std::move(engine));
  {
    auto pill = rig.state().pill->lock();
    pill->phase = PillPhase::Hold;
    pill->take->lens_capture = LensRead{"old", "ax"};
    pill->take->region_slug = "notes";
    pill->take->region_prefix_paragraphs = 2;
    pill->take->committed_paragraphs = 1;
  }
  emit_pill_snapshot(*rig.app);
  EXPECT_EQ(rig.pill_events(),
            std::vector<std::string>{
                R"(pill:{"committed_paras":1,"flow":{"breaks":"spoken","literal":false,"numbers":"spoken"},)"
                R"("formed":"Dear Sam,\n\nthe plan \"works\".","hold":true,"kind":"doc","lens":true,"listening":true,)"
                R"("paragraphs":2,"region":"notes","region_prefix_paras":2,"target":"Editor",)"
                R"("variables":[{"at_tok":5,"kind":"point","name":"start","preview":""}],"words":5})"});

  // The same take read after a batch carries its attempt, 4, as `gen`, sorted between `formed` and
  // `hold`.
  const std::optional<PostIngestSnapshot> after = after_batch();
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->payload_json.find(R"("formed":"Dear Sam,\n\nthe plan \"works\".","gen":4,"hold":true,)"),
            std::string::npos)
      << after->payload_json;
}

TEST_F(PillSnapshot, ALongTapTakeIsNudgedOnceAndALensTakeNever) {
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
    PillPhase phase;
    bool lens;
    bool nudge;
  };
  // 119 and 120 words sit on either side of the word limit in a single paragraph. The three
  // one-letter paragraphs pass by paragraph count alone.
  const Case cases[] = {
      {"119 words", {words(119)}, PillPhase::Open, false, false},
      {"120 words", {words(120)}, PillPhase::Open, false, true},
      {"three paragraphs", {"a", "b", "c"}, PillPhase::Open, false, true},
      {"a lens take", {words(120)}, PillPhase::Open, true, false},
      {"a held take", {words(120)}, PillPhase::Hold, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeRig local;
    // Inserting by paragraph is off, so no grace can open and only the nudge is at work.
    local.open_take(engine_of(c.paragraphs), false);
    {
      auto pill = local.rig.state().pill->lock();
      pill->phase = c.phase;
      if (c.lens) pill->take->lens_capture = LensRead{"old", "ax"};
    }
    EXPECT_EQ(local.after_batch()->nudge, c.nudge);
    // The second batch on the same take finds the nudge already marked as shown; the rows that
    // were not nudged stay so.
    EXPECT_FALSE(local.after_batch()->nudge) << "at most once per take";
  }
}

TEST_F(PillSnapshot, AFinishedParagraphOpensAGraceUpToItsHoldBound) {
  const std::vector<std::string> three = {"One.", "Two.", "Three."};
  const std::vector<std::string> four = {"One.", "Two.", "Three.", "Four."};
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
    bool per_paragraph;
    std::uint64_t committed;
    std::optional<std::uint64_t> hold_bound;
    std::optional<std::string> region;
    bool lens;
    bool pending;
    std::optional<std::uint64_t> bound;  // none: no grace
  };
  // The bound is the number of finished paragraphs, one less than the count: three paragraphs give
  // 2. With two already committed nothing new is finished, with one committed the second still is,
  // and a lone paragraph has none finished.
  const Case cases[] = {
      {"three paragraphs", three, true, 0, std::nullopt, std::nullopt, false, false, 2},
      {"setting off", three, false, 0, std::nullopt, std::nullopt, false, false, std::nullopt},
      {"held at two", three, true, 0, 2, std::nullopt, false, false, std::nullopt},
      {"held at two, a fourth begun", four, true, 0, 2, std::nullopt, false, false, 3},
      {"two committed", three, true, 2, std::nullopt, std::nullopt, false, false, std::nullopt},
      {"one committed", three, true, 1, std::nullopt, std::nullopt, false, false, 2},
      {"a region take", three, true, 0, std::nullopt, "notes", false, false, std::nullopt},
      {"a lens take", three, true, 0, std::nullopt, std::nullopt, true, false, std::nullopt},
      {"a grace pending", three, true, 0, std::nullopt, std::nullopt, false, true, std::nullopt},
      {"one paragraph", {"One."}, true, 0, std::nullopt, std::nullopt, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeRig local;
    local.open_take(engine_of(c.paragraphs), c.per_paragraph);
    {
      auto pill = local.rig.state().pill->lock();
      pill->take->committed_paragraphs = c.committed;
      pill->take->grace_hold_bound = c.hold_bound;
      pill->take->region_slug = c.region;
      pill->take->grace_pending = c.pending;
      if (c.lens) pill->take->lens_capture = LensRead{"old", "ax"};
    }
    const std::optional<PostIngestSnapshot> after = local.after_batch();
    ASSERT_TRUE(after.has_value());
    // Taken only after the batch call has returned, because that call locks the pill itself.
    auto pill = local.rig.state().pill->lock();
    if (!c.bound) {
      EXPECT_FALSE(after->grace.has_value());
      EXPECT_EQ(pill->take_generation, 6u);
      // A refused grace must leave the flag as the case set it, which is true in the row where one
      // was already pending.
      EXPECT_EQ(pill->take->grace_pending, c.pending);
      continue;
    }
    EXPECT_EQ(after->grace, (PillGrace{.take_generation = 7, .paragraph_bound = *c.bound}));
    EXPECT_EQ(pill->take_generation, 7u);
    EXPECT_TRUE(pill->take->grace_pending);
    EXPECT_EQ(pill->take->grace_bound, *c.bound);
  }
}

TEST_F(PillSnapshot, ABatchOfATakeThatMovedOnIsDroppedWithItsLine) {
  open_take(engine_of({"One."}));
  // Each origin is wrong in one part only, the first in its listen id and the second in its
  // attempt, so either mismatch alone must drop the batch.
  for (const PillOrigin stale : {PillOrigin{listen_id().load() - 1, kPillSnapshotAttempt}, PillOrigin{listen_id().load(), 3}}) {
    EXPECT_FALSE(post_ingest_snapshot(*rig.app, rig.env, stale).has_value());
  }
  EXPECT_EQ(rig.record.starting_with("log "),
            std::vector<std::string>(2, "log pill: post-ingest snapshot dropped (attempt superseded)"));
  EXPECT_TRUE(rig.pill_events().empty());
  // With no origin the comparison is skipped, so the take that refused the two stale batches still
  // gives a snapshot.
  EXPECT_TRUE(post_ingest_snapshot(*rig.app, rig.env, std::nullopt).has_value()) << "a batch of no take";
}

}  // namespace
}  // namespace quillon
