/*
 * Drives deliver_pill_notices on a pill with an open take and compares the calls recorded by the
 * rig's fakes, the emitted events and the pill state. NoticeRig sets up the take, and its origin()
 * names that take, so a test makes a batch stale by passing another attempt or by changing the
 * attempt while the batch runs. PinRig adds an active region and a partly committed buffer for the
 * tests that pin. take_generation starts at 4, so each increase can be counted.
 */
#include "pill/pill_notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ingest/ingest_loop.h"
#include "pill/paragraph_post.h"
#include "pill/pill_events.h"
#include "pill/pill_snapshot.h"
#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// Tests form stale attempts by adding or subtracting 1. The value appears as "gen":8 in snapshot
// events and is separate from take_generation.
constexpr AttemptId kPillNoticesAttempt = 8;

using test::engine_of;

// An open tap take of kPillNoticesAttempt on the current ListenId, with a running local backend (a send waits at
// its flush watchdog).
struct NoticeRig : test::PillRig {
  explicit NoticeRig(Engine engine = engine_of({"Hello there."})) {
    *state().backend.lock() = ListenBackend{LocalListenBackend{}};
    auto pill = state().pill->lock();
    pill->phase = PillPhase::Open;
    pill->attempt = kPillNoticesAttempt;
    pill->take_generation = 4;
    pill->take.emplace().engine = std::move(engine);
    pill->take->front_app = FrontApp{.name = "Editor", .pid = 7, .bundle_id = "org.example.editor"};
  }
  // Matches both the current ListenId and the take's attempt, so a batch with this origin passes
  // the check until a test changes one of them.
  RequestOrigin origin() const { return RequestOrigin{listen_id().load(), kPillNoticesAttempt}; }
  void deliver(const std::vector<Outcome>& outcomes, std::optional<RequestOrigin> from) {
    deliver_pill_notices(*app, env, outcomes, from);
  }
  // Leaves out the other pill events, such as snapshots and hints, so tests can compare toasts
  // alone.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const std::string& event : pill_events())
      if (event.find(R"("kind":"notices")") != std::string::npos) out.push_back(event);
    return out;
  }
};

std::string notices_payload(const std::string& list) {
  return R"(pill:{"kind":"notices","notices":[)" + list + "]}";
}

TEST(PillNotices, ABatchOfAnEarlierTakeIsDroppedWithItsLine) {
  NoticeRig rig;
  // Each of these would leave a trace if carried out: a toast, a saved template and a finish
  // request. The origin names attempt 7 while the pill is at 8.
  rig.deliver({Outcome{Outcome::NothingToUndo{}}, Outcome{Outcome::TemplateSaveRequested{"memo", {"to"}}},
               Outcome{Outcome::SendRequested{}}},
              RequestOrigin{listen_id().load(), kPillNoticesAttempt - 1});
  EXPECT_EQ(rig.record.calls(), std::vector<std::string>{"log pill: notice batch dropped (attempt superseded)"});
  EXPECT_TRUE(rig.requests.calls().empty());
  EXPECT_TRUE(rig.pill_events().empty());
  EXPECT_FALSE(rig.pill().finish_kind.has_value());
}

TEST(PillNotices, ATakeThatMovesOnMidBatchStopsItBeforeTheNextGroupOfEffects) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::string line;
  };
  // The first case is caught by the check before the region group. The second has no region
  // request, so it runs on to the check in front of the card.
  const Case cases[] = {
      {"region requests",
       {Outcome{Outcome::RegionPinRequested{"notes", false}}, Outcome{Outcome::NothingToUndo{}}},
       "log pill: region notices dropped (attempt superseded)"},
      {"card outcomes",
       {Outcome{Outcome::TutorialRequested{}}, Outcome{Outcome::CommandCancelled{}}},
       "log pill: card notices dropped (attempt superseded)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeRig rig;
    // The later check is made only with a card open, so the second case needs one.
    rig.docards.open_card(7);
    rig.regions.activate(RegionSession{.name = "notes", .engine = engine_of({"Earlier text."})});
    // Moves the attempt to 9 while a request call runs, which is after the first origin check has
    // passed.
    rig.requests.during_calls([&rig] { rig.state().pill->lock()->attempt = kPillNoticesAttempt + 1; });
    rig.deliver(c.outcomes, rig.origin());
    EXPECT_EQ(rig.record.starting_with("log "), std::vector<std::string>{c.line});
    EXPECT_TRUE(rig.regions.calls().empty());
    EXPECT_TRUE(rig.docards.calls().empty());
    EXPECT_TRUE(rig.pill_events().empty());
    // Still 4, so neither the cancel nor a region move touched the take.
    EXPECT_EQ(rig.state().pill->lock()->take_generation, 4u);
  }
}

TEST(PillNotices, ToastsEveryOutcomeButTheRequestsCarriedOut) {
  NoticeRig rig;
  rig.deliver({Outcome{Outcome::NothingToUndo{}}, Outcome{Outcome::Applied{{1, 2}}},
               Outcome{Outcome::IntentCaptured{"book a room"}}, Outcome{Outcome::TutorialRequested{"templates"}},
               Outcome{Outcome::TutorialRequested{}}, Outcome{Outcome::NoPendingConfirm{}},
               Outcome{Outcome::TemplateSaveRequested{"memo", {"to", "body"}}}},
              rig.origin());
  // The intent is missing because it opens a do card instead. The unmatched confirm is told
  // because no card is open.
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{notices_payload(
                R"("nothing_to_undo",{"applied":{"event_seqs":[1,2]}},{"tutorial_requested":{"chapter":"templates"}},)"
                R"({"tutorial_requested":{}},"no_pending_confirm",{"template_save_requested":{"name":"memo","slots":["to","body"]}})")});
  // The template call receives the whole batch, once, ahead of the tutorials.
  EXPECT_EQ(rig.requests.calls(),
            (std::vector<std::string>{"save_template nothing_to_undo,applied,intent_captured,tutorial_requested,"
                                      "tutorial_requested,no_pending_confirm,template_save_requested",
                                      "tutorial templates", "tutorial -"}));
  EXPECT_EQ(rig.docards.calls(), std::vector<std::string>{"open_pill_docard [book a room]"});
  EXPECT_TRUE(rig.regions.calls().empty());
}

TEST(PillNotices, ASpokenSendOrDiscardEndsTheBatchWithoutToasts) {
  for (FinishKind kind : {FinishKind::Commit, FinishKind::Discard}) {
    NoticeRig rig;
    const Outcome finish = kind == FinishKind::Commit ? Outcome{Outcome::SendRequested{}}
                                                      : Outcome{Outcome::DiscardRequested{}};
    rig.deliver({Outcome{Outcome::NothingToUndo{}}, Outcome{Outcome::TemplateSaveRequested{"memo", {"to"}}}, finish,
                 Outcome{Outcome::IntentCaptured{"after the send"}}},
                rig.origin());
    EXPECT_EQ(rig.requests.calls().size(), 1u) << "the template before the send was saved";
    EXPECT_TRUE(rig.notices().empty());
    // Only the opening of a do card is ruled out, so other calls recorded by the same fake do not
    // fail the test.
    for (const std::string& call : rig.docards.calls())
      EXPECT_EQ(call.rfind("open_pill_docard", 0), std::string::npos) << "nothing after the send";
    // A commit waits for the listening backend to flush, so the take is still pending. A discard
    // has nothing to wait for and tears down at once.
    if (kind == FinishKind::Commit) {
      EXPECT_EQ(rig.pill().finish_kind, FinishKind::Commit);
      EXPECT_TRUE(rig.pill().pending_flush.has_value()) << "the send waits for its flush";
    } else {
      EXPECT_EQ(rig.pill().phase, PillPhase::Finishing);
      EXPECT_EQ(rig.record.starting_with("hotkey"), std::vector<std::string>{"hotkey 2"});
    }
  }
}

// The card takes both; the cancel is still told (the pill shows what was cancelled), the confirm only
// without a card.
TEST(PillNotices, AnOpenPillCardTakesTheCancelAndTheConfirm) {
  NoticeRig rig;
  rig.docards.open_card(7);
  rig.deliver({Outcome{Outcome::CommandCancelled{}}, Outcome{Outcome::NoPendingConfirm{}},
               Outcome{Outcome::NothingToRedo{}}},
              rig.origin());
  // The card is given the full batch, including the outcome that is only toasted.
  EXPECT_EQ(rig.docards.calls(),
            std::vector<std::string>{"docard_handle_outcomes command_cancelled,no_pending_confirm,nothing_to_redo"});
  EXPECT_EQ(rig.notices(), std::vector<std::string>{notices_payload(R"("command_cancelled","nothing_to_redo")")});
  EXPECT_EQ(rig.state().pill->lock()->take_generation, 4u) << "the card's cancel is not the grace's";
}

TEST(PillNotices, ACancelSpokenInAGraceHoldsItsParagraphsUntilAnotherIsComplete) {
  NoticeRig rig(engine_of({"One.", "Two.", "Three."}));
  // With this setting on, complete paragraphs open a grace in post_ingest_snapshot. "Three." is
  // still the last paragraph and not complete, so the bound is 2 and the generation goes from 4 to
  // 5.
  rig.state().settings->lock()->insert_per_paragraph = true;
  const std::optional<PostIngestSnapshot> opened = post_ingest_snapshot(*rig.app, rig.env, rig.origin());
  ASSERT_TRUE(opened && opened->grace);
  EXPECT_EQ(opened->grace->take_generation, 5u);

  // The hold becomes the larger of 0 committed paragraphs and the grace bound of 2.
  rig.deliver({Outcome{Outcome::CommandCancelled{}}}, rig.origin());
  EXPECT_EQ(rig.notices(), std::vector<std::string>{notices_payload(R"("command_cancelled")")});
  {
    auto pill = rig.state().pill->lock();
    EXPECT_EQ(pill->take_generation, 6u) << "the waiting auto-commit thread finds its grace stale";
    EXPECT_FALSE(pill->take->grace_pending);
    EXPECT_EQ(pill->take->grace_hold_bound, 2u);
  }
  // The same two paragraphs are complete, which does not go past the hold of 2, so no grace opens
  // and the generation stays at 6.
  EXPECT_FALSE(post_ingest_snapshot(*rig.app, rig.env, rig.origin())->grace.has_value());

  // "Four." starts a new paragraph and thereby completes "Three.", so the bound rises to 3, past
  // the hold, and a grace opens under generation 7.
  rig.state().pill->lock()->take->engine->push_typed_text("Four.");
  const std::optional<PostIngestSnapshot> next = post_ingest_snapshot(*rig.app, rig.env, rig.origin());
  EXPECT_EQ(next->grace, (PillGrace{.take_generation = 7, .paragraph_bound = 3}));
}

TEST(PillNotices, ALanguageModelStepStartsOnAWorkerAndIsToastedAtOnce) {
  // The command runs on the engine before the rig takes it over, so event 0 of the outcome exists
  // in the take's own buffer.
  Engine engine;
  engine.push_typed_text("Hello there. General Kenobi.");
  const std::vector<Outcome> outcomes = engine.run_command("polish");
  ASSERT_EQ(outcomes, std::vector<Outcome>{Outcome{Outcome::T3Pending{0}}});
  NoticeRig rig(std::move(engine));
  rig.deliver(outcomes, rig.origin());
  EXPECT_EQ(rig.notices(), std::vector<std::string>{notices_payload(R"({"t3_pending":{"event_seq":0}})")});

  // The worker runs on its own thread, so the test waits until its delay has begun before looking
  // at it. The rig holds the delay until release().
  rig.waits.await_begun(1);
  EXPECT_EQ(rig.waits.durations(), std::vector<milliseconds>{milliseconds(1500)});
  EXPECT_TRUE(rig.language_model.calls().empty()) << "not before the delay";
  rig.waits.release();
  ASSERT_TRUE(test::PillRig::eventually([&] { return rig.pill().formed == "reply"; }));
  // One event is the notice sent at once; the other two follow the reply, the "t3" result last.
  // They are awaited separately because the buffer can change before the events are out.
  ASSERT_TRUE(test::PillRig::eventually([&] { return rig.pill_events().size() == 3; }));
  EXPECT_EQ(rig.pill_events().back(),
            R"(pill:{"after":"reply","before":"Hello there. General Kenobi.","kind":"t3","ok":true})");
  EXPECT_EQ(rig.language_model.calls(),
            std::vector<std::string>{"complete [Rewrite politely.] [Hello there. General Kenobi.]"});
}

// A take that had two paragraphs inserted before the user pinned a region: the region's session
// becomes the buffer, and only what the target does not have yet moves into it.
struct PinRig {
  // Four paragraphs with two committed leave "Three." and "Four." to move. The grace fields are
  // filled so that a test can see the move reset them.
  PinRig() : rig(engine_of({"One.", "Two.", "Three.", "Four."})) {
    rig.regions.activate(RegionSession{.name = "notes", .engine = engine_of({"Earlier text."})});
    auto pill = rig.state().pill->lock();
    pill->take->committed_paragraphs = 2;
    pill->take->grace_hold_bound = 2;
    pill->take->grace_pending = true;
  }
  // The second outcome shows that ordinary toasts still go out after a pin.
  void pin(const std::string& name) {
    rig.deliver({Outcome{Outcome::RegionPinRequested{name, false}}, Outcome{Outcome::NothingToUndo{}}},
                rig.origin());
  }
  NoticeRig rig;
};

// Deriving from PinRig gives each test its own rig and still lets a table test build a fresh
// PinRig for each case.
struct RegionPin : ::testing::Test, PinRig {};

TEST_F(RegionPin, MovesOnlyTheParagraphsAfterTheCommittedOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> committed;
    std::string formed;
    bool revised;
  };
  // In the first case both committed texts match the buffer, so the move starts at "Three.". In
  // the second "Two, as inserted." differs from "Two.", so the move starts there and the revision
  // is reported.
  const Case cases[] = {
      {"as inserted", {"One.", "Two."}, "Earlier text.\n\nThree.\n\nFour.", false},
      {"the second revised", {"One.", "Two, as inserted."}, "Earlier text.\n\nTwo.\n\nThree.\n\nFour.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PinRig local;
    local.rig.state().pill->lock()->take->committed_texts = c.committed;
    local.pin("notes");

    // Applying comes before taking the session, and the card and list are emitted only once the
    // take is in the region.
    EXPECT_EQ(local.rig.regions.calls(), (std::vector<std::string>{"apply_region_request region_pin_requested,nothing_to_undo",
                                                                   "take_active", "region_card notes", "regions_list"}));
    {
      auto pill = local.rig.state().pill->lock();
      EXPECT_EQ(pill->take->region_slug, "notes");
      EXPECT_EQ(pill->take->engine->formed_text(), c.formed);
      EXPECT_EQ(pill->take->region_prefix_text, "Earlier text.");
      EXPECT_EQ(pill->take->region_prefix_paragraphs, 1u);
      EXPECT_EQ(pill->take->committed_paragraphs, 0u);
      EXPECT_TRUE(pill->take->committed_texts.empty());
      // One step up from 4, which makes an auto-commit that was waiting stale.
      EXPECT_EQ(pill->take_generation, 5u);
      EXPECT_FALSE(pill->take->grace_pending);
      EXPECT_FALSE(pill->take->grace_hold_bound.has_value());
    }
    const std::vector<std::string> events = local.rig.pill_events();
    // The snapshot and the notices are sent in both cases; a revision puts the hint in front of
    // them.
    ASSERT_EQ(events.size(), c.revised ? 3u : 2u);
    EXPECT_EQ(events.front() == ":" + pill_message_payload("hint", kCommittedRevisedHint), c.revised);
    // The first 13 characters are exactly "Earlier text.", which stops short of the paragraph
    // break that JSON would escape.
    EXPECT_NE(events.at(events.size() - 2).find(R"("formed":")" + local.rig.pill().formed->substr(0, 13)),
              std::string::npos);
    EXPECT_NE(events.at(events.size() - 2).find(R"("gen":8,)"), std::string::npos) << "the snapshot of the moved take";
    EXPECT_EQ(events.back(), notices_payload(R"("nothing_to_undo")")) << "the region requests are not toasted";
    EXPECT_EQ(local.rig.logged(std::string(kCommittedRevisedLine)), c.revised);
  }
}

TEST_F(RegionPin, AnotherActiveRegionGetsItsSessionBack) {
  // Replaces the rig's active "notes", so the session taken does not carry the pinned name.
  rig.regions.activate(RegionSession{.name = "other", .engine = engine_of({"Elsewhere."})});
  pin("notes");
  EXPECT_EQ(rig.regions.calls(), (std::vector<std::string>{"apply_region_request region_pin_requested,nothing_to_undo",
                                                           "take_active", "store other [Elsewhere.]"}));
  auto pill = rig.state().pill->lock();
  EXPECT_FALSE(pill->take->region_slug.has_value());
  EXPECT_EQ(pill->take->engine->formed_text(), "One.\n\nTwo.\n\nThree.\n\nFour.");
  // The buffer and its committed count stay as they were, since the move stops before changing the
  // take.
  EXPECT_EQ(pill->take->committed_paragraphs, 2u);
}

TEST_F(RegionPin, ATakeInAnotherRegionHandsThatRegionItsEngineBack) {
  {
    // The scope frees the pill lock before pin() runs, which needs the lock itself.
    auto pill = rig.state().pill->lock();
    pill->take->region_slug = "old";
    pill->take->engine = engine_of({"Old region text."});
  }
  pin("notes");
  EXPECT_EQ(rig.regions.calls(),
            (std::vector<std::string>{"apply_region_request region_pin_requested,nothing_to_undo", "take_active",
                                      "store old [Old region text.]", "region_card notes", "regions_list"}));
  // "Old region text." went back to its own region and is not copied into "notes".
  EXPECT_EQ(rig.state().pill->lock()->take->engine->formed_text(), "Earlier text.");
}

TEST(PillNotices, RegionRequestsOfATakeThatFinishedMeanwhileAreNotApplied) {
  NoticeRig rig;
  // The phase is still Open and the attempt is current, so the origin checks pass and the request
  // itself is applied. The move then stops at finish_kind, before it takes the active session.
  rig.state().pill->lock()->take->finish_kind = FinishKind::Commit;
  rig.regions.activate(RegionSession{.name = "notes", .engine = engine_of({"Earlier text."})});
  rig.deliver({Outcome{Outcome::RegionPinRequested{"notes", false}}}, rig.origin());
  EXPECT_EQ(rig.regions.calls(), std::vector<std::string>{"apply_region_request region_pin_requested"});
  EXPECT_FALSE(rig.state().pill->lock()->take->region_slug.has_value());
  EXPECT_TRUE(rig.pill_events().empty());
}

}  // namespace
}  // namespace quillon
