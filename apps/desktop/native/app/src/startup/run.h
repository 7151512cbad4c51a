// Start-up: from an empty process to the shell's event loop. prepare_application does everything before
// a window exists (log, .env, store, settings, the current session and its engine); run_shell hands the
// state to the desktop shell with the setup step and runs the loop until the program is asked to exit,
// saving the live session on the way out.
#pragma once

#include <memory>
#include <string>

#include "shell/shell.h"
#include "state/app_state.h"
#include "util/result.h"

namespace quillon {

// Steps before the shell; a store failure shows the fatal alert and exits with status 1.
std::shared_ptr<AppState> prepare_application();

// The current session: the newest one other than "captures" and "practice", or a new one. Errors are
// the store's texts.
Result<std::string> choose_current_session(Store& store);

// A fresh engine for the live session: the settings applied, the library entries, templates and the
// stored macro set loaded (its words come later, from hydration).
Engine build_session_engine(const AppSettings& settings, Store& store);

// Runs the setup step and the loop; returns the exit status (101 when setup fails). At the exit request
// the application stops accepting work and saves the live session; before returning it joins every
// worker, so the caller may destroy `shell` afterwards.
int run_shell(platform::Shell& shell, std::shared_ptr<AppState> state, bool updater_enabled);

// The whole program.
int run_quillon();

}  // namespace quillon
