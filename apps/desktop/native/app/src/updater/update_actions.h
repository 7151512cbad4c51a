// What the tray's update items start.
#pragma once

#include <filesystem>
#include <functional>

#include "app/application.h"
#include "shell/shell.h"
#include "util/result.h"

namespace quillon {

// "Check for Updates…": one update check on a thread of its own, owned by the application's workers;
// returns at once.
void start_update_check_thread(const AppHandle& app, platform::Shell& shell);

// "Restart to Update": takes the pending update out of the update slot (nothing more when it is
// empty), saves the live session, installs the package over the running program and relaunches it
// through the shell. A failed install logs "update install: {error}" and sends `app_error` with
// "Update failed to install: {error}"; the update is dropped.
void install_pending_update(const AppHandle& app, platform::Shell& shell);

// Where an update is installed and how the program starts again.
struct UpdateInstallTarget {
  std::function<Result<std::filesystem::path>()> program_path;
  std::function<void()> relaunch;
};

// install_pending_update with its target given (tests install into a file of their own).
void install_pending_update(const AppHandle& app, const UpdateInstallTarget& target);

}  // namespace quillon
