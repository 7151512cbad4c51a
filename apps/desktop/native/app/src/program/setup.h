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

// What the setup step starts beyond the windows, shortcuts, threads and tray of every run. The program
// takes the defaults; the command console keeps the speech engines and the desktop off unless asked.
struct SetupOptions {
  bool updater = false;  // the periodic update check
  bool engines = true;   // speech-engine preparation (spawn_preload), now and after later model changes
  // The display: the X11 desktop layers (run_application opens them when the shell stands on the
  // desktop session) and the dedicated modifier key's tap, now and when re-armed; off, the tap reports
  // that it cannot be opened, as without a display.
  bool desktop = true;
};

// The log line of a preparation not started because the engines are off.
inline constexpr std::string_view kPreloadSkippedLine = "preload: skipped (engines off)";

// A shortcut that cannot be registered is logged and reported to the windows as `app_error`, and the
// tray's line for it says it is unavailable; setup goes on. Returns the error of the pill window
// creation or the tray build when either fails; nothing after it runs.
Status setup_app(const AppHandle& app, platform::Shell& shell, const SetupOptions& options);
inline Status setup_app(const AppHandle& app, platform::Shell& shell, bool updater_enabled) {
  return setup_app(app, shell, SetupOptions{.updater = updater_enabled});
}

// Starts "ql-preload" among the application's workers: the engine the settings choose is prepared
// ahead of the first dictation (preparation/preload.h). Run at setup and again after the settings
// were saved. With the engines off (SetupOptions) it only logs kPreloadSkippedLine.
void spawn_preload(const Application& app);
inline void spawn_preload(const AppHandle& app) { spawn_preload(*app); }

// Whether the last setup let the modifier key's tap reach the display (SetupOptions::desktop).
bool modkey_tap_allowed();

}  // namespace quillon
