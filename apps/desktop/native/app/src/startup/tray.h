// The tray icon "main" and its menu: start or stop listening, open the session window, check for or
// install an update, quit. Menus are replaced whole, never edited.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "shell/shell.h"

namespace quillon {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::uint32_t kTrayIconSize = 36;

// "toggle", "show", a separator, then "update_install" naming `version` when one is given, else
// "update_check" when the updater is enabled, and "quit" last.
platform::TrayMenu build_tray_menu(bool updater_enabled, const std::optional<std::string>& version);

// A 36 x 36 template image: every pixel black, the microphone drawn in the alpha channel.
platform::TrayIcon tray_icon();

// The tray's item handler, on the main thread. "quit" asks the loop to end with status 0 (the exit
// request saves the session); when no loop can take the request, it saves here and ends the process.
void on_tray_menu_event(const AppHandle& app, platform::Shell& shell, std::string_view id);

// Offers a found update: the menu with "Restart to Update (v{version})", when the tray exists.
// Errors are ignored.
void tray_offer_update(platform::Shell& shell, const std::string& version);

}  // namespace quillon
