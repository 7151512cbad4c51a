/*
 * Checks the panel heights as a table, then the open and close calls against the rig's window, and
 * last the text a region's card gets. The height cases call the pure function directly; the others
 * change the rig's shared state under its locks and look at the resulting window size, log lines
 * or rendered text.
 */
#include "pill/pill_card_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_testing/pill_test_rig.h"

namespace quillon {
namespace {

using test::PillRig;

TEST(PillCardState, PanelHeightFollowsLensCardAndStyle) {
  struct Case {
    bool lens;
    bool card;
    const char* style;
    double height;
  };
  // The expected heights are base plus allowance: lens and card with "cardhud" give 444 + 64 =
  // 508, while "Cardhud" differs in one letter's case and gets 444 + 36 = 480.
  const Case cases[] = {
      {false, false, "capsule", 128}, {false, false, "bar", 128},      {false, false, "cardhud", 258},
      {false, false, "card", 230},    {false, false, "Cardhud", 230},  {false, false, "neon", 230},
      {false, true, "cardhud", 418},  {false, true, "capsule", 390},   {false, true, "bar", 390},
      {false, true, "neon", 390},     {true, false, "cardhud", 348},   {true, false, "capsule", 320},
      {true, false, "", 320},         {true, true, "cardhud", 508},    {true, true, "Cardhud", 480},
      {true, true, "card", 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + (c.lens ? " lens" : "") + (c.card ? " card" : ""));
    EXPECT_EQ(pill_panel_height(c.lens, c.card, c.style), c.height);
  }
}

TEST(PillCardState, OpeningAndClosingTheCardLogsAndResizesThePanel) {
  PillRig rig;
  rig.state().settings->lock()->pill_style = "capsule";
  set_pill_card_open(*rig.app, rig.env, true);
  EXPECT_TRUE(rig.state().pill->lock()->card_open);
  // The capsule grows to 354 + 36 = 390 with the card open and falls back to the compact 128 when
  // it closes.
  EXPECT_EQ(rig.shell.window("pill")->inner_size, (platform::PhysicalSize{444, 390}));

  set_pill_card_open(*rig.app, rig.env, false);
  EXPECT_FALSE(rig.state().pill->lock()->card_open);
  EXPECT_EQ(rig.shell.window("pill")->inner_size, (platform::PhysicalSize{444, 128}));

  {
    auto pill = rig.state().pill->lock();
    // A take has to exist before it can hold a lens capture, and the block ends the lock before
    // set_pill_card_open needs it.
    pill->take.emplace().lens_capture = LensRead{"selected words", "ax"};
  }
  // Changing the style resizes nothing by itself; the next call to open the card reads it and
  // arrives at 508.
  rig.state().settings->lock()->pill_style = "cardhud";
  set_pill_card_open(*rig.app, rig.env, true);
  EXPECT_EQ(rig.shell.window("pill")->inner_size, (platform::PhysicalSize{444, 508}));
  EXPECT_EQ(rig.record.starting_with("log "),
            (std::vector<std::string>{"log pill panel card open (grown)", "log pill panel card closed (shrunk)",
                                      "log pill panel card open (grown)"}));

  // Windows that are only an event sink have no panel to resize.
  EXPECT_EQ(apply_pill_panel_frame(*rig.base.app), std::nullopt);
}

TEST(PillCardState, RegionCardShowsThePillsDocumentOnlyForItsOwnRegion) {
  PillRig rig;
  {
    auto pill = rig.state().pill->lock();
    pill->take.emplace().region_slug = "notes";
    pill->take->engine.emplace();
    // The typed text has no formatting, so the plain and the Markdown rendering come out the same.
    pill->take->engine->push_typed_text("dear diary");
  }
  const std::optional<RegionCardText> text = pill_region_card_text(rig.state(), "notes");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->plain, "dear diary");
  EXPECT_EQ(text->markdown, "dear diary");
  // Neither a longer name that begins with the slug nor one in another case counts as the same
  // region.
  EXPECT_EQ(pill_region_card_text(rig.state(), "notes-2"), std::nullopt);
  EXPECT_EQ(pill_region_card_text(rig.state(), "Notes"), std::nullopt);

  // The take still names the region, but without an engine there is no document to render.
  rig.state().pill->lock()->take->engine.reset();
  EXPECT_EQ(pill_region_card_text(rig.state(), "notes"), std::nullopt);
}

}  // namespace
}  // namespace quillon
