// The tray icon "main" and its menu: start or stop listening, open the session window, check for or
// install an update, quit. Menus are replaced whole, never edited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace quillon {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::uint32_t kTrayIconSize = 36;

// The global shortcuts named on the menu's lines: "toggle" shows its chord, "show" names its own only
// when it is unavailable.
inline constexpr std::string_view kToggleChord = "alt+space";
inline constexpr std::string_view kShowChord = "alt+shift+v";

// "toggle", "show", a separator, then "update_install" naming `version` when one is given, else
// "update_check" when the updater is enabled, and "quit" last. The line of a chord in `unavailable`
// says the chord is unavailable.
platform::TrayMenu build_tray_menu(bool updater_enabled, const std::optional<std::string>& version,
                                   const std::vector<std::string>& unavailable = {});

// The chords named on the menu that `shell` does not hold (another program took them).
std::vector<std::string> unavailable_menu_chords(platform::Shell& shell);

// A 36 x 36 template image: every pixel black, the microphone drawn in the alpha channel.
platform::TrayIcon tray_icon();

// Offers a found update: the menu with "Restart to Update (v{version})", when the tray exists; the
// shortcut lines keep saying which chords are unavailable. Errors are ignored.
void tray_offer_update(platform::Shell& shell, const std::string& version);

}  // namespace quillon
