// When the application looks for updates, and what it keeps of one: the process-wide update slot,
// the periodic thread "ql-updater", manual checks, and the announcement of a downloaded update to the
// windows (`update_ready`) and the tray ("Restart to Update (v{version})").
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/application.h"
#include "concurrency/worker.h"
#include "shell/shell.h"
#include "concurrency/named_mutex.h"
#include "updater/updater.h"

namespace quillon {

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{20};
inline constexpr std::chrono::seconds kUpdateCheckInterval{21'600};

// A downloaded update waiting to be installed: the release and its verified package.
struct PendingUpdate {
  Release release;
  std::string package;
};

// "update slot": empty, or the one pending update. Held only to look at, fill or empty it.
NamedMutex<std::optional<PendingUpdate>>& update_slot();

// One check, on the calling thread (never the main thread). Returns at once while an update is
// pending. Otherwise logs what happened ("updater: {}", "update check: {}", "updater: up to date" for
// a manual check only, "update available: {} → {}", "update download: {}"); a downloaded and verified
// update fills the slot, goes to every window as `update_ready` and to the tray on the main thread.
// A stop request ends the network transfer under way; the check then logs its error and returns.
void check_for_update(const Application& app, platform::Shell& shell, bool manual, const UpdaterConfig& config,
                      std::stop_token stop = {});
// The same with the program's own configuration.
void check_for_update(const Application& app, platform::Shell& shell, bool manual, std::stop_token stop = {});

// The periodic schedule: wait 20 s, check; then wait 21,600 s, check, until a wait is cut short by stop.
void run_update_schedule(std::stop_token stop, const StopWait& wait, const std::function<void()>& check);

// Body of the thread "ql-updater": the schedule with the real clock, or `wait` when one is given.
void updater_thread_main(std::stop_token stop, const Application& app, platform::Shell& shell,
                         const StopWait& wait = wait_unless_stopped);

// Body of the unnamed thread "Check for Updates…" starts: one manual check.
void update_check_thread_main(std::stop_token stop, const Application& app, platform::Shell& shell);

}  // namespace quillon
