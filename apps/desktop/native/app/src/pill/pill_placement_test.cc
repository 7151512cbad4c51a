/*
 * Checks the placement arithmetic as a pure function: caret, screens, placement and height go in,
 * and a top-left corner comes out. The first test is a table covering the clamps, the flip above
 * the caret and the fallbacks to the corner or to a default screen. The second holds one low caret
 * and varies the height.
 */
#include "pill/pill_placement.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

using platform::ScreenRect;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const ScreenRect kMain{0, 0, 1440, 900};

TEST(PillPlacement, BelowTheCaretInsideItsScreenElseTheCorner) {
  struct Case {
    const char* name;
    std::optional<CaretRect> caret;
    std::vector<ScreenRect> screens;
    InsertPlacement placement;
    double height;
    PanelPlace expected;
  };
  // The expected numbers follow from a panel 444 points wide. The usual y is 100 + 18 + 12 = 130,
  // and the right clamp is 1440 - 444 - 8 = 988. The corner leaves 16 instead of 8, which gives
  // 980. The exact fit starts at 500 + 10 + 12 = 522 and ends at 892, which is 900 - 8 and still
  // allowed. The tall frame would end at 430 + 508 = 938, so it flips to 400 - 508 - 12 = -120 and
  // is raised to 30.
  const Case cases[] = {
      {"below the caret", CaretRect{300, 100, 2, 18}, {kMain}, InsertPlacement::Caret, 258, {300, 130}},
      {"right edge clamp", CaretRect{1400, 100, 2, 18}, {kMain}, InsertPlacement::Caret, 258, {988, 130}},
      {"left edge clamp", CaretRect{2, 100, 2, 18}, {kMain}, InsertPlacement::Caret, 258, {8, 130}},
      {"screen narrower than the panel", CaretRect{50, 100, 2, 18}, {{0, 0, 400, 900}}, InsertPlacement::Caret,
       258, {8, 130}},
      // The tallest frame no longer fits below where the default height would: above the caret, at
      // the top limit.
      {"tall frame flips above, top limit", CaretRect{400, 400, 2, 18}, {kMain}, InsertPlacement::Caret, 508,
       {400, 30}},
      {"shorter frame stays below", CaretRect{400, 400, 2, 18}, {kMain}, InsertPlacement::Caret, 390, {400, 430}},
      {"fits to the bottom margin exactly", CaretRect{400, 500, 2, 10}, {kMain}, InsertPlacement::Caret, 370,
       {400, 522}},
      {"top limit of a lower screen", CaretRect{300, 1100, 2, 18}, {kMain, {0, 900, 1440, 300}},
       InsertPlacement::Caret, 258, {300, 930}},
      {"screen at negative x", CaretRect{-100, 500, 2, 18}, {kMain, {-1920, 0, 1920, 1080}}, InsertPlacement::Caret,
       258, {-452, 530}},
      {"caret on no screen: the first", CaretRect{3000, 500, 2, 18}, {{0, 0, 1440, 900}, {1440, 0, 1000, 700}},
       InsertPlacement::Caret, 258, {988, 530}},
      {"no screens: 1440 x 900", CaretRect{1400, 850, 2, 18}, {}, InsertPlacement::Caret, 128, {988, 710}},
      {"caret without a height", CaretRect{300, 100, 2, kNaN}, {kMain}, InsertPlacement::Caret, 258, {300, 112}},
      {"menu bar: corner of the screen at the origin", CaretRect{300, 100, 2, 18},
       {{-1920, 0, 1920, 1080}, {0, 0, 2560, 1440}}, InsertPlacement::MenuBar, 258, {2100, 30}},
      {"no read yet", std::nullopt, {kMain}, InsertPlacement::Caret, 258, {980, 30}},
      {"caret x not finite", CaretRect{kNaN, 100, 2, 18}, {kMain}, InsertPlacement::Caret, 258, {980, 30}},
      {"caret y not finite", CaretRect{300, kInf, 2, 18}, {kMain}, InsertPlacement::Caret, 258, {980, 30}},
      {"corner: no screen at the origin", std::nullopt, {{100, 50, 1000, 800}}, InsertPlacement::Caret, 258,
       {640, 30}},
      {"corner: no screens", std::nullopt, {}, InsertPlacement::MenuBar, 128, {980, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact comparison of doubles works because the finite inputs are whole numbers, and a
    // non-finite one never reaches the result.
    EXPECT_EQ(place_pill_panel(c.caret, c.screens, c.placement, c.height), c.expected);
  }
}

TEST(PillPlacement, NearTheBottomEveryFrameHeightGoesWhollyAboveTheCaret) {
  // Below this caret the panel would start at 830. Even the shortest frame would end at 958, past
  // the limit of 892, so every height flips.
  const CaretRect caret{500, 800, 2, 18};
  for (const double height : {128.0, 230.0, 258.0, 320.0, 348.0, 390.0, 418.0, 480.0, 508.0}) {
    SCOPED_TRACE(height);
    const PanelPlace place = place_pill_panel(caret, {kMain}, InsertPlacement::Caret, height);
    // The tallest frame gives 800 - 508 - 12 = 280, still under the top limit of 30 in no case, so
    // the limit never changes the result.
    EXPECT_EQ(place, (PanelPlace{500, 800 - height - 12}));
    EXPECT_LE(place.y + height, caret.y);
  }
}

}  // namespace
}  // namespace quillon
