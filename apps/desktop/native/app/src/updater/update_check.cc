/*
 * Looks for a newer release, downloads it and announces it. A periodic and a manual thread body
 * both end in check_for_update, which goes from the slot test through manifest and download to
 * filling the slot, then tells the windows and finally the tray. The slot is shared by the whole
 * process, and a filled one turns later checks into no-ops.
 */
#include "updater/update_check.h"

#include <utility>

#include "app/build_info.h"
#include "logging/log_line.h"
#include "records/json_writer.h"
#include "tray/tray_menu.h"

namespace quillon {
namespace {

// The check itself: the release, its download and verification. Logs every outcome but success.
std::optional<PendingUpdate> run_update_check(const Updater& updater, bool manual, const std::stop_token& stop) {
  Result<std::optional<Release>> found = updater.check(app_version(), stop);
  if (!found) {
    log_line("update check: " + found.error());
    return std::nullopt;
  }
  // An empty result is not an error: the server offered nothing, or nothing newer.
  if (!found->has_value()) {
    if (manual) log_line("updater: up to date");
    return std::nullopt;
  }
  Release& release = **found;
  log_line("update available: " + release.current_version + " → " + release.version);
  Result<std::string> package = updater.download(release, stop);
  if (!package) {
    log_line("update download: " + package.error());
    return std::nullopt;
  }
  return PendingUpdate{std::move(release), std::move(package).value()};
}

}  // namespace

NamedMutex<std::optional<PendingUpdate>>& update_slot() {
  static NamedMutex<std::optional<PendingUpdate>> slot("update slot");
  return slot;
}

void check_for_update(const Application& app, platform::Shell& shell, bool manual, const UpdaterConfig& config,
                      std::stop_token stop) {
  // The temporary lock ends with the condition, so the slot is not held during network transfers.
  if (update_slot().lock()->has_value()) return;
  Result<Updater> updater = Updater::create(config);
  if (!updater) {
    log_line("updater: " + updater.error());
    return;
  }
  std::optional<PendingUpdate> update = run_update_check(*updater, manual, stop);
  // A stop that arrives after the download drops the update before the slot, windows or shell are
  // touched.
  if (!update || stop.stop_requested()) return;

  // Copied out before the move below empties `update`; the posted task takes its own copy because
  // it can run after this function has returned.
  const std::string version = update->release.version;
  *update_slot().lock() = std::move(update);
  (void)app.windows().emit_all("update_ready", json_text(version));
  shell.post([&shell, version] { tray_offer_update(shell, version); });
}

void check_for_update(const Application& app, platform::Shell& shell, bool manual, std::stop_token stop) {
  check_for_update(app, shell, manual, product_updater_config(), std::move(stop));
}

void run_update_schedule(std::stop_token stop, const StopWait& wait, const std::function<void()>& check) {
  if (!wait(stop, kFirstUpdateCheckDelay)) return;
  while (true) {
    check();
    if (!wait(stop, kUpdateCheckInterval)) return;
  }
}

void updater_thread_main(std::stop_token stop, const Application& app, platform::Shell& shell, const StopWait& wait) {
  // The same token reaches the wait and the check, so a stop ends whichever is under way.
  run_update_schedule(stop, wait, [&] { check_for_update(app, shell, false, stop); });
}

void update_check_thread_main(std::stop_token stop, const Application& app, platform::Shell& shell) {
  check_for_update(app, shell, true, std::move(stop));
}

}  // namespace quillon
