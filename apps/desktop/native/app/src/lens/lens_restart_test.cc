/*
 * Runs pill_lens_restart on a test rig and checks its two outcomes: a full reset, and no change at
 * all. Each staged take comes from lens_take, which fills the buffer and the committed paragraphs
 * with values a reset would have to replace, so a skipped step shows. Results are read back from
 * the shared pill state under its lock and from what the rig recorded.
 */
#include "lens/lens_restart.h"

#include <gtest/gtest.h>

#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

// A take in `phase` whose buffer holds the lens capture's words and dictated words after them.
void lens_take(test::PillRig& rig, PillPhase phase, std::optional<LensRead> capture) {
  // The lock lasts until this helper returns, so a test holds nothing when it calls
  // pill_lens_restart, which works on the same pill state.
  auto pill = rig.state().pill->lock();
  pill->phase = phase;
  pill->attempt = 3;
  PillState::Take& take = pill->take.emplace();
  Engine& engine = take.engine.emplace();
  engine.push_typed_text("first line");
  engine.push_typed_text("second line");
  engine.push_typed_text("words dictated after");
  take.lens_capture = std::move(capture);
  // Two of the three texts pushed above count as committed, so a restart that kept the count would
  // leave 2 where 0 is expected.
  take.committed_paragraphs = 2;
  take.committed_texts = {"first line", "second line"};
}

TEST(PillLensRestart, TheBufferHoldsOnlyTheCapturedSelectionAgain) {
  test::PillRig rig;
  // The macro is put in the live session and not in the take's engine, so finding it there later
  // shows that the restart carried it over.
  rig.state().session->lock()->user_macros["greet"] = {};
  lens_take(rig, PillPhase::Open, LensRead{"first line\nsecond line", "ax"});
  rig.docards.open_card(9);
  pill_lens_restart(*rig.app, rig.env);

  auto pill = rig.state().pill->lock();
  ASSERT_TRUE(pill->take && pill->take->engine);
  const Engine& engine = *pill->take->engine;
  // lens_take never sets lens_original_formed, so this match needs the restart to have filled in
  // both sides.
  EXPECT_EQ(engine.formed_text(), engine.lens_original_formed);
  EXPECT_EQ(engine.formed_text().find("dictated"), std::string::npos) << engine.formed_text();
  EXPECT_NE(engine.formed_text().find("second line"), std::string::npos) << engine.formed_text();
  EXPECT_EQ(engine.user_macros.count("greet"), 1u) << "the session's macros";
  EXPECT_EQ(pill->take->committed_paragraphs, 0u);
  EXPECT_TRUE(pill->take->committed_texts.empty());
  EXPECT_EQ(pill->take->token_watermark, engine.tokens.size());
  EXPECT_EQ(pill->phase, PillPhase::Open);
  EXPECT_TRUE(rig.logged("lens_started_over"));
  EXPECT_EQ(rig.docards.calls(), std::vector<std::string>{"pill_cancel_docard"});
  EXPECT_FALSE(rig.pill_events().empty()) << "the snapshot";
}

TEST(PillLensRestart, WithoutAnOpenLensTakeNothingChanges) {
  struct Case {
    const char* name;
    PillPhase phase;
    std::optional<LensRead> capture;
  };
  const Case cases[] = {
      {"open tap pill without a lens capture", PillPhase::Open, std::nullopt},
      {"held pill", PillPhase::Hold, LensRead{"first line", "ax"}},
      {"finishing pill", PillPhase::Finishing, LensRead{"first line", "ax"}},
  };
  for (const Case& c : cases) {
    test::PillRig rig;
    lens_take(rig, c.phase, c.capture);
    // The guard is a temporary that is gone at the end of this statement, before the restart needs
    // the pill state.
    const std::string before = rig.state().pill->lock()->take->engine->formed_text();
    pill_lens_restart(*rig.app, rig.env);
    auto pill = rig.state().pill->lock();
    EXPECT_EQ(pill->take->engine->formed_text(), before) << c.name;
    EXPECT_EQ(pill->take->committed_paragraphs, 2u) << c.name;
    EXPECT_TRUE(rig.record.calls().empty()) << c.name;
    EXPECT_TRUE(rig.docards.calls().empty()) << c.name;
  }
  test::PillRig idle;
  pill_lens_restart(*idle.app, idle.env);
  EXPECT_TRUE(idle.record.calls().empty());
}

}  // namespace
}  // namespace quillon
