// The pill panel's two forms: compact, and grown with room for a card (the do-card preview of a spoken
// editing intent). Whether the card is open is part of the take; the panel's height follows it, the
// lens and the user's pill style. Also what a region's card shows while the pill dictates into it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "pill/pill_environment.h"

namespace quillon {

// The pill's window label.
inline constexpr std::string_view kPillWindow = "pill";

inline constexpr double kPillPanelWidth = 444;

// The panel's height in logical points for the card state, a lens capture and `pill_style` (compared
// byte for byte; a style the front end does not offer gets the plain allowance).
double pill_panel_height(bool lens_capture, bool card_open, std::string_view pill_style);

// Opens or closes the card of the take and resizes the panel to match.
void set_pill_card_open(const Application& app, const PillEnvironment& env, bool open);

// Resizes window "pill" to kPillPanelWidth by the height the take and the settings call for, and
// returns that height; none when there is no pill window. The resize itself runs on the main thread;
// its failure is dropped.
std::optional<double> apply_pill_panel_frame(const Application& app);

// A region's card text while the pill continues that region's session.
struct RegionCardText {
  std::string plain;
  std::string markdown;
  friend bool operator==(const RegionCardText&, const RegionCardText&) = default;
};

// The pill's document for the region named `name`, rendered both ways; none when the pill does not
// continue that region (or holds no engine), so the card shows the region's stored text.
std::optional<RegionCardText> pill_region_card_text(const AppState& state, std::string_view name);

}  // namespace quillon
