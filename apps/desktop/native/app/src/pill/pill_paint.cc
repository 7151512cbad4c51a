#include "pill/pill_paint.h"

#include <optional>
#include <string>
#include <utility>

#include "config/environment.h"
#include "pill/pill_card_state.h"
#include "pill/pill_delivery.h"
#include "pill/pill_events.h"
#include "pill/pill_panel_release.h"
#include "pill/pill_placement.h"
#include "pill/pill_snapshot.h"
#include "pill/pill_summon.h"
#include "shell/shell.h"
#include "state/settings_row.h"

namespace quillon {
namespace {

// Push-to-talk summons at the key's down stroke; the tip is offered once a user has shown they dictate.
constexpr std::uint32_t kCommitsBeforeTip = 3;
constexpr std::string_view kPushToTalkTip =
    "tip: a dedicated push-to-talk key summons the instant you press — Settings → Dictation (right Alt works well)";

// The paint decision: the panel of `attempt` is shown once, and only while the take still owns it.
struct PaintDecision {
  bool active = false;  // the take is still running (not blocked, failed or finished)
  std::uint64_t epoch = 0;
};

std::optional<PaintDecision> decide_paint(const Application& app, AttemptId attempt) {
  auto pill = app.state().pill->lock();
  if (pill->attempt != attempt || pill->panel_state != PanelState::NotShown) return std::nullopt;
  pill->panel_state = PanelState::Shown;
  return PaintDecision{pill_is_active(pill->phase), pill_panel_epoch().load()};
}

platform::Shell* desktop_shell(const Application& app) { return dynamic_cast<platform::Shell*>(&app.windows()); }

std::string_view yes_no(bool yes) { return yes ? "true" : "false"; }

// Sizes the panel for the take, then has the main thread place it on the screens it lists there and
// show it. The frame is asked for first: the shell carries both to the main thread in order, so the
// panel appears at its final size, placed for that size.
void queue_panel(const Application& app, const PillEnvironment& env, platform::Shell& shell, std::uint64_t epoch) {
  const InsertPlacement placement = app.state().settings->lock()->insert_placement;
  const std::optional<double> height = apply_pill_panel_frame(app);
  if (!height) return;
  std::optional<CaretRect> caret;
  if (placement == InsertPlacement::Caret) {
    auto pill = app.state().pill->lock();
    if (pill->take) caret = pill->take->caret_rect;
  }
  shell.post([&app, &env, epoch, caret, placement, height = *height] {
    platform::Shell* shell = desktop_shell(app);
    if (shell == nullptr) return;
    // A close after the decision wins; it must not move a panel another take may show next.
    if (pill_panel_epoch().load() == epoch) {
      const PanelPlace place = place_pill_panel(caret, shell->screens(), placement, height);
      (void)shell->set_logical_position(kPillWindow, place.x, place.y);
    }
    show_pill_panel(app, env, epoch);
  });
}

// Once per installation, and only to users without a push-to-talk key.
void offer_push_to_talk(const Application& app, const PillEnvironment& env) {
  {
    auto settings = app.state().settings->lock();
    if (settings->ptt_offer_shown || settings->ptt_key != "off") return;
  }
  AppSettings copy;
  {
    auto settings = app.state().settings->lock();
    settings->ptt_offer_shown = true;
    copy = *settings;
  }
  const Status saved = save_settings(copy, *app.state().store->lock());
  if (!saved) env.log("ptt offer flag save failed: " + saved.error());
  env.log("ptt_offer_shown");
  emit_pill_event(app, pill_message_payload("hint", kPushToTalkTip));
}

}  // namespace

void pill_summon_paint(const Application& app, const PillEnvironment& env, SummonReadReceiver reads,
                       AttemptId attempt, PillInstant dispatched_at, std::stop_token stop) {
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
    queue_panel(app, env, *shell, decision->epoch);
  else
    (void)apply_pill_panel_frame(app);

  if (decision->active) emit_pill_snapshot(app);
  env.log("pill_summoned");
  if (decision->active && successful_pill_commits().load() >= kCommitsBeforeTip) offer_push_to_talk(app, env);
  if (env_text("QUILLON_TRACE"))
    env.log("trace: summon dispatched→shown " + std::to_string(whole_ms_between(dispatched_at, env.now())) + " ms");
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
  // Keys still registered for a panel that has not closed yet (its error still shown) serve this one.
  const auto take_key = [&](const char* chord) {
    return shell->has_shortcut(chord) || shell->register_shortcut(chord).ok();
  };
  const bool send = take_key("cmd+enter");
  const bool escape = take_key("escape");
  env.log("pill panel shown (cmd+enter reg: " + std::string(yes_no(send)) + ", esc reg: " +
          std::string(yes_no(escape)) + ")");
}

}  // namespace quillon
