/*
 * Exercises the move of a take's buffer into the main window: refusals, the successful handoff and
 * store failures. open_take writes the pill state directly, the handoff runs once, and the checks
 * read the state, the stored sessions and the calls the rig recorded. A refused or failed handoff
 * must leave the live id at "s-1" and the record empty, because the copy is stored before the take
 * is ended or the environment is called.
 */
#include "pill/pill_handoff.h"

#include <gtest/gtest.h>

#include "app_testing/pill_test_rig.h"
#include "persistence/persist.h"

namespace quillon {
namespace {

// A pill take in `phase` whose buffer holds `words` (none: no engine), summoned with hands-free
// listening on or off.
void open_take(test::PillRig& rig, PillPhase phase, std::optional<std::string> words, bool was_listening) {
  // The lock lasts until this helper returns; pill_handoff locks the same state afterwards.
  auto pill = rig.state().pill->lock();
  pill->phase = phase;
  pill->attempt = 7;
  pill->card_open = true;
  PillState::Take& take = pill->take.emplace();
  take.resume_listening = was_listening;
  // Set, like card_open, so that the success test can see end_take clear it.
  take.lens_capture = LensRead{"selected", "ax"};
  if (words) take.engine.emplace().push_typed_text(*words);
}

// Rebuilds an engine from what the store holds, so a check covers the saved rows and not the live
// engine. A failed load comes back as text and shows up in the comparison.
std::string stored_text(test::PillRig& rig, const std::string& id) {
  Result<StoredSession> stored = rig.state().store->lock()->load_session(id);
  if (!stored) return "error: " + stored.error();
  return Engine::restore(std::move(stored->tokens), std::move(stored->events), std::move(stored->macros)).formed_text();
}

TEST(PillHandoff, RefusesWithoutABuffer) {
  struct Case {
    std::optional<PillPhase> phase;  // none: no take at all
    bool engine;
    std::string_view error;
  };
  // Idle and Finishing have an engine, so it is the phase that refuses them. Open and Hold pass
  // the phase check and fail on the missing engine, which gives the other error.
  const Case cases[] = {
      {std::nullopt, false, kNoPillBuffer},
      {PillPhase::Idle, true, kNoPillBuffer},
      {PillPhase::Finishing, true, kNoPillBuffer},
      {PillPhase::Open, false, kNoBuffer},
      {PillPhase::Hold, false, kNoBuffer},
  };
  for (const Case& c : cases) {
    test::PillRig rig;
    if (c.phase) open_take(rig, *c.phase, c.engine ? std::optional<std::string>("words") : std::nullopt, false);
    int shown = 0;
    const Status answer = pill_handoff(*rig.app, rig.env, [&] { ++shown; });
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(*rig.state().id->lock(), "s-1");
    EXPECT_TRUE(rig.record.calls().empty());
  }
}

TEST(PillHandoff, TheBufferBecomesTheLiveSessionAndTheTakeEnds) {
  for (const bool was_listening : {false, true}) {
    test::PillRig rig;
    rig.state().hydration_decided.store(true);
    rig.state().session->lock()->push_typed_text("earlier words");
    open_take(rig, PillPhase::Open, "a long pill buffer", was_listening);
    int shown = 0;
    const Status answer = pill_handoff(*rig.app, rig.env, [&] { ++shown; });
    ASSERT_TRUE(answer.ok()) << answer.error();

    // The id is built from the clock, so only its prefix and its difference from the outgoing
    // "s-1" can be checked.
    const std::string id = *rig.state().id->lock();
    EXPECT_TRUE(id.starts_with("s-") && id != "s-1") << id;
    EXPECT_EQ(rig.state().session->lock()->formed_text(), "a long pill buffer");
    EXPECT_EQ(stored_text(rig, id), "a long pill buffer");
    EXPECT_EQ(stored_text(rig, "s-1"), "earlier words") << "the outgoing session was saved";
    EXPECT_EQ(shown, 1);

    const test::PillView pill = rig.pill();
    EXPECT_EQ(pill.phase, PillPhase::Finishing) << "TeardownDone returns it to Idle";
    EXPECT_FALSE(pill.formed.has_value());
    EXPECT_FALSE(rig.state().pill->lock()->card_open);
    EXPECT_FALSE(rig.state().pill->lock()->take->lens_capture.has_value());
    std::vector<std::string> expected;
    // Listening is stopped only when the take did not find it running; otherwise both calls are
    // left out.
    if (!was_listening) expected = {"stop_listening", "tray 0"};
    expected.insert(expected.end(), {"log pill_nudge_accepted", "hotkey 2"});
    EXPECT_EQ(rig.record.calls(), expected) << "was listening: " << was_listening;
  }
}

TEST(PillHandoff, AStoreFailureKeepsTheTakeAndItsWords) {
  // The first trigger rejects the session row, the second the token rows. When save_session fails,
  // store_copy deletes the id it has just created, hence the count of 0 below.
  for (const char* trigger : {"CREATE TRIGGER no_rows BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
                              "CREATE TRIGGER no_rows BEFORE INSERT ON tokens BEGIN SELECT RAISE(ABORT, 'disk is full'); END"}) {
    test::PillRig rig;
    open_take(rig, PillPhase::Open, "precious words", false);
    rig.base.exec(trigger);
    int shown = 0;
    const Status answer = pill_handoff(*rig.app, rig.env, [&] { ++shown; });
    ASSERT_FALSE(answer.ok()) << trigger;
    EXPECT_NE(answer.error().find("disk is full"), std::string::npos) << answer.error();

    const test::PillView pill = rig.pill();
    EXPECT_EQ(pill.phase, PillPhase::Open);
    EXPECT_EQ(pill.formed, "precious words");
    EXPECT_TRUE(rig.state().pill->lock()->card_open);
    EXPECT_EQ(*rig.state().id->lock(), "s-1");
    EXPECT_EQ(rig.base.query("SELECT count(*) FROM sessions"), "0") << "no half-stored session is left";
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(rig.record.calls().empty()) << "the take goes on: nothing stops, nothing is sent";
  }
}

}  // namespace
}  // namespace quillon
