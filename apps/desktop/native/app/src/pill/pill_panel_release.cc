/*
 * Closes the pill panel by marking the pill's state closed, moving the process-wide epoch, and
 * then doing the window work once the pill lock is free. The owner-checked path also emits the
 * closed event, while the unconditional one does not. The delayed path reads the epoch when it is
 * scheduled and passes it to the owner-checked path.
 */
#include "pill/pill_panel_release.h"

#include <optional>
#include <utility>

#include "logging/log_line.h"
#include "pill/pill_events.h"
#include "shell/shell.h"

namespace quillon {

bool pill_owns_panel(const PillState& pill, AttemptId attempt) {
  return pill.attempt == attempt && (pill.phase == PillPhase::Idle || pill.phase == PillPhase::Finishing);
}

namespace {

// pill_release_panel, also refused when the panel was closed since `epoch` was read.
void release_panel(const Application& app, AttemptId attempt, std::optional<std::uint64_t> epoch) {
  {
    auto pill = app.state().pill->lock();
    if (!pill_owns_panel(*pill, attempt)) return;
    // The attempt check alone would let a delayed release close a panel that the same take has
    // shown again. Scheduled at epoch 4 with one hide since, the epoch reads 5 and this returns.
    if (epoch && pill_panel_epoch().load() != *epoch) return;
    pill->panel_state = PanelState::Closed;
    pill_panel_epoch().fetch_add(1);
  }
  hide_pill_panel(app);
  (void)app.windows().emit_all("pill", pill_kind_payload("closed"));
}

}  // namespace

std::atomic<std::uint64_t>& pill_panel_epoch() {
  static std::atomic<std::uint64_t> epoch{0};
  return epoch;
}

void pill_release_panel(const Application& app, AttemptId attempt) { release_panel(app, attempt, std::nullopt); }

void pill_hide_panel(const Application& app) {
  app.state().pill->lock()->panel_state = PanelState::Closed;
  pill_panel_epoch().fetch_add(1);
  hide_pill_panel(app);
}

void hide_pill_panel(const Application& app) {
  log_line("pill panel hidden");
  auto* shell = dynamic_cast<platform::Shell*>(&app.windows());
  if (shell == nullptr) return;
  (void)shell->unregister_shortcut("cmd+enter");
  (void)shell->unregister_shortcut("escape");
  // The shell carries the hide to the main thread.
  (void)shell->hide_window("pill");
}

void release_panel_later(const Application& app, AttemptId attempt, StopWait sleep) {
  // Read before the worker starts, so a close at any point after scheduling is noticed. The worker
  // keeps `app` by reference, so the application must outlive it.
  const std::uint64_t epoch = pill_panel_epoch().load();
  (void)app.workers().start("", "failed to spawn thread", [&app, attempt, epoch, sleep = std::move(sleep)](
                                                                std::stop_token stop) {
    if (sleep(stop, kPanelReleaseDelay)) release_panel(app, attempt, epoch);
  });
}

}  // namespace quillon
