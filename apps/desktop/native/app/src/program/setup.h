// The setup step: run once by the shell while it is being built, on the main thread, before any event
// is delivered. It migrates a labs-only engine choice, restores the main window, registers the global
// shortcuts, creates the pill panel, starts the long-lived threads and builds the tray.
#pragma once

#include <string_view>

#include "app/application.h"
#include "shell/shell.h"

namespace quillon {

inline constexpr std::string_view kLabsRealtimeModel = "scribe-realtime";
inline constexpr std::string_view kDefaultModel = "parakeet-tdt-0.6b-v2";

// In registration order; the pill registers "cmd+enter" and "escape" itself while it is shown.
inline constexpr std::string_view kGlobalShortcuts[] = {"alt+space", "alt+shift+v", "cmd+shift+c", "cmd+shift+v",
                                                        "alt+shift+space"};

// The pill window as start-up creates it: hidden, fixed size, transparent, kept above; it is then
// made a floating panel.
platform::WindowSpec pill_window_spec();

// A shortcut that cannot be registered is logged and reported to the windows as `app_error`, and the
// tray's line for it says it is unavailable; setup goes on. Returns the error of the pill window
// creation or the tray build when either fails; nothing after it runs.
Status setup_app(const AppHandle& app, platform::Shell& shell, bool updater_enabled);

// Starts "ql-preload" among the application's workers: the engine the settings choose is prepared
// ahead of the first dictation (preparation/preload.h). Run at setup and again after the settings
// were saved.
void spawn_preload(const AppHandle& app);

}  // namespace quillon
