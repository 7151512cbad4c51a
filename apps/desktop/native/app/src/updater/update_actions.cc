/*
 * Starts a manual update check on a worker, and turns the update pending in the slot into the
 * running program. Installing empties the slot, saves, installs, checkpoints the store and
 * relaunches, in that order; a failed install returns before the last two.
 */
#include "updater/update_actions.h"

#include <optional>
#include <string>

#include "app/app_error.h"
#include "logging/log_line.h"
#include "persistence/persist.h"
#include "updater/installer.h"
#include "updater/update_check.h"

namespace quillon {
namespace {

Status install(const PendingUpdate& update, const UpdateInstallTarget& target) {
  QUILLON_TRY_ASSIGN(const std::filesystem::path program, target.program_path());
  return install_update_package(update.package, program);
}

}  // namespace

// The worker captures references to the application and the shell, not the handle, so both must
// outlive it.
void start_update_check_thread(const AppHandle& app, platform::Shell& shell) {
  // Unnamed, owned by the application like every worker; after shutdown has begun nothing starts.
  app->workers().start("", "failed to spawn thread", [&app = *app, &shell](std::stop_token stop) {
    update_check_thread_main(std::move(stop), app, shell);
  });
}

void install_pending_update(const AppHandle& app, platform::Shell& shell) {
  install_pending_update(app, UpdateInstallTarget{running_program_path, [&shell] { shell.restart(); }});
}

void install_pending_update(const AppHandle& app, const UpdateInstallTarget& target) {
  std::optional<PendingUpdate> update;
  // The lock lasts for this statement only, so the install runs without it and a second call finds
  // the slot empty.
  update_slot().lock()->swap(update);
  if (!update) return;
  persist_now(*app);
  if (Status installed = install(*update, target); !installed) {
    log_line("update install: " + installed.error());
    (void)emit_app_error(*app, "Update failed to install: " + installed.error());
    return;
  }
  checkpoint_store(*app);  // the relaunch ends this process without closing the store
  target.relaunch();
}

}  // namespace quillon
