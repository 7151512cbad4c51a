// Where the pill panel appears: just below the text caret, where the user is looking, or in the
// top-right corner of the screen when there is no usable caret (the "menu_bar" placement, a field
// read that has not come yet, a field without a caret). Pure: the caller lists the screens and moves
// the window.
#pragma once

#include <optional>
#include <vector>

#include "pill_state/pill_state.h"
#include "records/settings_json.h"
#include "shell/shell.h"

namespace quillon {

// The panel's top-left corner in logical points, top-left origin.
struct PanelPlace {
  double x = 0;
  double y = 0;
  friend bool operator==(const PanelPlace&, const PanelPlace&) = default;
};

// The place of a panel `height` points high (as its frame will be: the panel appears at its final
// size) for the caret of the take and the screens of the desktop. No screens: one screen of 1440 x 900
// at the origin.
PanelPlace place_pill_panel(const std::optional<CaretRect>& caret, const std::vector<platform::ScreenRect>& screens,
                            InsertPlacement placement, double height);

}  // namespace quillon
