// Start-up: from an empty process to the shell's event loop. run_quillon opens the log, reads .env and
// claims the application id on the session bus (a second launch wakes the running copy and ends);
// prepare_application does the rest before a window exists (store, settings, the current session and
// its engine); run_shell hands the state to the desktop shell with the setup step and runs the loop
// until the program is asked to exit, saving the live session on the way out.
#pragma once

#include <memory>
#include <string>

#include "app/application.h"
#include "program/setup.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "state/app_state.h"
#include "util/result.h"

namespace quillon {

// The application id on the session bus, the name of the desktop entry and of the icon.
inline constexpr const char* kApplicationId = "com.quillon.app";

// Steps after the log, .env and single-instance steps and before the shell; a store failure shows the
// fatal alert and exits with status 1.
std::shared_ptr<AppState> prepare_application();

// The same steps without the alert: the store's error text when it cannot open or has no session.
Result<std::shared_ptr<AppState>> open_application_state();

// The current session: the newest one other than "captures" and "practice", or a new one. Errors are
// the store's texts.
Result<std::string> choose_current_session(Store& store);

// A fresh engine for the live session: the settings applied, the library entries, templates and the
// stored macro set loaded (its words come later, from hydration).
Engine build_session_engine(const AppSettings& settings, Store& store);

// The end of the program's work before it exits (the exit request, a quit without a loop, a lost
// display): stops accepting work, puts an open take's words into the captures archive and saves the
// live session. Touches no window.
void save_before_exit(const Application& app);

// Runs the setup step and the loop; returns the exit status (101 when setup fails). At the exit request
// the application stops accepting work and saves the live session; before returning it joins every
// worker, so the caller may destroy `shell` afterwards. While the loop runs, an activation of
// `instance` (a second launch) shows the session window.
int run_shell(platform::Shell& shell, std::shared_ptr<AppState> state, bool updater_enabled,
              platform::SingleInstance* instance = nullptr);

// run_shell over an application the caller made and keeps (the command console drives it from another
// thread), with the setup step's options. The X11 desktop layers open when `options.desktop` allows and
// the shell stands on the desktop session.
int run_application(platform::Shell& shell, const AppHandle& app, const SetupOptions& options,
                    platform::SingleInstance* instance = nullptr);

// Claims the application id. nullptr when the bus refused (logged; the store's lock then keeps a
// second copy out); a secondary instance has already asked the first copy to show its session window.
std::unique_ptr<platform::SingleInstance> claim_single_instance();

// Whether the spoken region verbs are on: only `QUILLON_DEBUG_REGIONS=1` in the process environment
// turns them on (logging "regions: spoken region verbs enabled"); decided once, before any engine is
// built. Returns whether they are on.
bool decide_region_verbs();

// The whole program.
int run_quillon();

}  // namespace quillon
