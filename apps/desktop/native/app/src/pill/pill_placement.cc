#include "pill/pill_placement.h"

#include <algorithm>
#include <cmath>

#include "pill/pill_card_state.h"

namespace quillon {
namespace {

constexpr platform::ScreenRect kFallbackScreen{0, 0, 1440, 900};
constexpr double kEdgeMargin = 8;    // from the left, right and bottom screen edges
constexpr double kCaretGap = 12;     // between the caret and the panel
constexpr double kTopLimit = 30;     // the panel's top never goes above the screen's top + this
constexpr double kCornerMargin = 16;  // from the right edge in the corner placement
constexpr double kCornerY = 30;

bool contains(const platform::ScreenRect& screen, double x, double y) {
  return x >= screen.x && x < screen.x + screen.width && y >= screen.y && y < screen.y + screen.height;
}

// The first screen holding the point; else the first screen; else the fallback.
platform::ScreenRect screen_at(const std::vector<platform::ScreenRect>& screens, double x, double y) {
  if (screens.empty()) return kFallbackScreen;
  const auto found = std::find_if(screens.begin(), screens.end(),
                                  [&](const platform::ScreenRect& screen) { return contains(screen, x, y); });
  return found != screens.end() ? *found : screens.front();
}

}  // namespace

PanelPlace place_pill_panel(const std::optional<CaretRect>& caret, const std::vector<platform::ScreenRect>& screens,
                            InsertPlacement placement, double height) {
  const bool caret_usable =
      placement == InsertPlacement::Caret && caret && std::isfinite(caret->x) && std::isfinite(caret->y);
  if (!caret_usable) {
    const platform::ScreenRect screen = screen_at(screens, 0, 0);
    return {screen.x + screen.width - kPillPanelWidth - kCornerMargin, kCornerY};
  }
  const platform::ScreenRect screen = screen_at(screens, caret->x, caret->y);
  // A field that reports no usable caret height places as if the caret were a point.
  const double caret_height = std::isfinite(caret->height) && caret->height > 0 ? caret->height : 0;
  const double left = screen.x + kEdgeMargin;
  const double right = std::max(left, screen.x + screen.width - kPillPanelWidth - kEdgeMargin);
  PanelPlace place{std::clamp(caret->x, left, right), caret->y + caret_height + kCaretGap};
  if (place.y + height > screen.y + screen.height - kEdgeMargin)
    place.y = std::max(caret->y - height - kCaretGap, screen.y + kTopLimit);
  return place;
}

}  // namespace quillon
