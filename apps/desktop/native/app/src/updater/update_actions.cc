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

std::optional<std::string> install(const PendingUpdate& update, const UpdateInstallTarget& target) {
  Result<std::filesystem::path> program = target.program_path();
  if (!program) return program.error();
  return install_update_package(update.package, *program);
}

}  // namespace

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
  update_slot().lock()->swap(update);
  if (!update) return;
  persist_now(*app);
  if (std::optional<std::string> error = install(*update, target)) {
    log_line("update install: " + *error);
    (void)emit_app_error(*app, "Update failed to install: " + *error);
    return;
  }
  target.relaunch();
}

}  // namespace quillon
