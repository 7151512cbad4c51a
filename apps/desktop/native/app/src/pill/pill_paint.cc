#include "pill/pill_paint.h"

#include <optional>
#include <string>
#include <utility>

#include "pill/pill_panel_release.h"
#include "pill/pill_snapshot.h"
#include "pill/pill_summon.h"
#include "shell/shell.h"

namespace quillon {
namespace {

constexpr std::string_view kPillWindow = "pill";

// The paint decision: the panel of `attempt` is shown once, and only while the take still owns it.
struct PaintDecision {
  bool active = false;  // the take is still running (not blocked, failed or finished)
  std::uint64_t epoch = 0;
};

std::optional<PaintDecision> decide_paint(const Application& app, AttemptId attempt) {
  auto pill = app.state().pill->lock();
  if (pill->attempt != attempt || pill->panel_state != 0) return std::nullopt;
  pill->panel_state = 1;
  return PaintDecision{pill_is_active(pill->phase), pill_panel_epoch().load()};
}

platform::Shell* desktop_shell(const Application& app) { return dynamic_cast<platform::Shell*>(&app.windows()); }

std::string_view yes_no(const Status& status) { return status.ok() ? "true" : "false"; }

}  // namespace

void pill_summon_paint(const Application& app, const PillEnvironment& env, SummonReadReceiver reads,
                       AttemptId attempt, PillInstant /*dispatched_at*/, std::stop_token stop) {
  std::optional<SummonRead> read =
      reads.recv_until(stop, std::chrono::steady_clock::now() + env.summon_read_wait);
  if (stop.stop_requested()) return;
  if (read) {
    if (!pill_summon_checks(app, env, attempt, std::move(*read))) return;
  } else {
    // An unresponsive target must not hold the panel back; its read still counts when it comes.
    (void)app.workers().start("", "failed to spawn thread",
                              [&app, &env, reads = std::move(reads), attempt](std::stop_token waiter_stop) mutable {
                                late_summon_read_waiter(app, env, std::move(reads), attempt, std::move(waiter_stop));
                              });
  }

  const std::optional<PaintDecision> decision = decide_paint(app, attempt);
  if (!decision) return;

  platform::Shell* shell = desktop_shell(app);
  if (shell != nullptr && shell->has_window(kPillWindow))
    shell->post([&app, &env, epoch = decision->epoch] { show_pill_panel(app, env, epoch); });

  if (decision->active) emit_pill_snapshot(app);
  env.log("pill_summoned");
}

void show_pill_panel(const Application& app, const PillEnvironment& env, std::uint64_t epoch) {
  if (pill_panel_epoch().load() != epoch) {
    env.log("pill panel show skipped (terminal transition won)");
    return;
  }
  platform::Shell* shell = desktop_shell(app);
  if (shell == nullptr) {
    env.log("pill panel shown (no shortcut plugin)");
    return;
  }
  if (shell->has_window(kPillWindow)) (void)shell->show_window_inactive(kPillWindow);
  const Status send = shell->register_shortcut("cmd+enter");
  const Status escape = shell->register_shortcut("escape");
  env.log("pill panel shown (cmd+enter reg: " + std::string(yes_no(send)) + ", esc reg: " +
          std::string(yes_no(escape)) + ")");
}

}  // namespace quillon
