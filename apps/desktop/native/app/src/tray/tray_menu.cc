#include "tray/tray_menu.h"

#include <algorithm>
#include <cmath>

#include "shell/shell_rules.h"

namespace quillon {
namespace {

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double length2 = dx * dx + dy * dy;
  const double t = length2 == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / length2, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Signed distance from a pixel centre to the microphone: negative inside. Head: a capsule; holder: the
// lower half of a ring round it; stem and foot: two strokes.
double microphone_distance(double x, double y) {
  constexpr double kStroke = 1.25;  // half the line width of holder, stem and foot
  const double head = segment_distance(x, y, 18, 8, 18, 16) - 5;
  double holder;
  if (y >= 16) {
    holder = std::abs(std::hypot(x - 18, y - 16) - 9) - kStroke;
  } else {
    holder = std::min(std::hypot(x - 9, y - 16), std::hypot(x - 27, y - 16)) - kStroke;
  }
  const double stem = segment_distance(x, y, 18, 25, 18, 30) - kStroke;
  const double foot = segment_distance(x, y, 12, 30, 24, 30) - kStroke;
  return std::min({head, holder, stem, foot});
}

}  // namespace

platform::TrayMenu build_tray_menu(bool updater_enabled, const std::optional<std::string>& version,
                                   const std::vector<std::string>& unavailable) {
  auto is_unavailable = [&](std::string_view chord) {
    return std::find(unavailable.begin(), unavailable.end(), chord) != unavailable.end();
  };
  const std::string toggle_keys = platform::chord_display_name(kToggleChord);
  const std::string show_keys = platform::chord_display_name(kShowChord);
  platform::TrayMenu menu = {
      {"toggle", "Start/Stop Listening (" + toggle_keys + (is_unavailable(kToggleChord) ? " unavailable)" : ")")},
      {"show", is_unavailable(kShowChord) ? "Open Session Window (" + show_keys + " unavailable)"
                                          : "Open Session Window"},
      {"", "", true},
  };
  if (version) {
    menu.push_back({"update_install", "Restart to Update (v" + *version + ")"});
  } else if (updater_enabled) {
    menu.push_back({"update_check", "Check for Updates…"});
  }
  menu.push_back({"quit", "Quit Quillon"});
  return menu;
}

std::vector<std::string> unavailable_menu_chords(platform::Shell& shell) {
  std::vector<std::string> out;
  for (std::string_view chord : {kToggleChord, kShowChord})
    if (!shell.has_shortcut(chord)) out.emplace_back(chord);
  return out;
}

platform::TrayIcon tray_icon() {
  platform::TrayIcon icon;
  icon.size = kTrayIconSize;
  icon.rgba.assign(std::size_t{kTrayIconSize} * kTrayIconSize * 4, 0);
  for (std::uint32_t row = 0; row < kTrayIconSize; ++row) {
    for (std::uint32_t column = 0; column < kTrayIconSize; ++column) {
      // One pixel of soft edge: full cover half a pixel inside the outline, none half a pixel out.
      const double cover = std::clamp(0.5 - microphone_distance(column + 0.5, row + 0.5), 0.0, 1.0);
      icon.rgba[(std::size_t{row} * kTrayIconSize + column) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(cover * 255));
    }
  }
  return icon;
}

void tray_offer_update(platform::Shell& shell, const std::string& version) {
  if (!shell.has_tray(kTrayId)) return;
  (void)shell.set_tray_menu(kTrayId, build_tray_menu(true, version, unavailable_menu_chords(shell)));
}

}  // namespace quillon
