#include "pill/pill_release.h"

#include <optional>
#include <string>
#include <utility>

#include "app/app_error.h"
#include "pill/finish_request.h"
#include "pill/pill_snapshot.h"
#include "pill/pill_summon.h"

namespace quillon {
namespace {

// Shows a refused listening toggle to the user; a toggle that went through needs nothing more.
void toggle_listening_or_tell(const Application& app, const PillEnvironment& env) {
  Result<bool> toggled = env.start_or_stop_listening(app);
  if (!toggled) (void)emit_app_error(app, toggled.error());
}

}  // namespace

void pill_release(const Application& app, const PillEnvironment& env, std::uint64_t press_id) {
  const bool hold_sends = app.state().settings->lock()->insert_hold_release;

  enum class Then { Snapshot, Send, Open, Stale };
  Then then = Then::Snapshot;
  std::uint64_t owner = 0;
  bool lens_pending = false;
  {
    auto pill = app.state().pill->lock();
    owner = pill->press_id;
    if (pill_is_active(pill->phase) && press_id != owner) {
      then = Then::Stale;
    } else if (pill->phase == PillPhase::Pressed) {
      bool opens = true;
      // The modifier-key machine decided tap or hold before it sent the press; a shortcut's release
      // decides it here by how long the key was down.
      if (pill->press_source == PressSource::Shortcut) {
        // A summon instant later than now (the clock cannot tell) counts as a tap.
        const bool held = !pill->summoned_at || whole_ms_between(*pill->summoned_at, env.now()) >=
                                                    static_cast<std::uint64_t>(kTapWindow.count());
        opens = !(held && hold_sends);
      }
      if (opens) {
        pill->phase = PillPhase::Open;
        lens_pending = pill->take && pill->take->pending_lens.has_value();
        then = Then::Open;
      } else {
        pill->phase = PillPhase::Hold;
        // A hold dictates at the caret: the selection read at summon is not replaced.
        if (pill->take) pill->take->pending_lens.reset();
        then = Then::Send;
      }
    } else if (pill->phase == PillPhase::Hold || pill->phase == PillPhase::Open) {
      then = Then::Send;
    } else if (pill->phase == PillPhase::Finishing) {
      if (pill->queued_press_source && pill->queued_press_id == press_id)
        pill->queued_release = true;
    }
  }

  if (then == Then::Stale) {
    env.log("pill: stale release ignored (press " + std::to_string(press_id) + " \u2260 owner " +
            std::to_string(owner) + ")");
    return;
  }
  if (then == Then::Open && lens_pending) env.lens->capture_selection(app);
  emit_pill_snapshot(app);
  if (then == Then::Send) pill_finish_request(app, env, FinishKind::Commit, std::nullopt);
}

void pill_teardown_replay(const Application& app, const PillEnvironment& env) {
  std::uint64_t queued_id = 0;
  std::optional<PressSource> queued_source;
  bool queued_release = false;
  bool queued_toggle = false;
  {
    auto pill = app.state().pill->lock();
    if (pill->phase == PillPhase::Finishing) pill->phase = PillPhase::Idle;
    queued_id = pill->queued_press_id;
    queued_source = std::exchange(pill->queued_press_source, std::nullopt);
    queued_release = pill->queued_release;
    pill->queued_release = false;
    queued_toggle = pill->queued_hands_free_toggle;
    pill->queued_hands_free_toggle = false;
  }
  if (queued_toggle) {
    env.log("hands-free toggle applied after teardown");
    toggle_listening_or_tell(app, env);
  }
  if (!queued_source) return;
  pill_summon(app, env, queued_id, *queued_source);
  if (queued_release) pill_release(app, env, queued_id);
}

void pill_hands_free_toggle(const Application& app, const PillEnvironment& env, std::uint64_t press_id) {
  // The double tap that toggles also marked a press; its audio must not be held back for a take.
  env.clear_press(press_id);

  PillPhase phase = PillPhase::Idle;
  {
    auto pill = app.state().pill->lock();
    phase = pill->phase;
    if (phase == PillPhase::Finishing) {
      pill->queued_press_source.reset();
      pill->queued_release = false;
      pill->queued_hands_free_toggle = true;
    } else if (pill_is_active(phase)) {
      // Finalize restarts listening after the discard exactly when this is set.
      if (pill->take) pill->take->resume_listening = !pill->take->resume_listening;
    }
  }
  if (phase == PillPhase::Finishing) {
    env.log("hands-free toggle queued behind pill teardown");
  } else if (pill_is_active(phase)) {
    env.log("hands-free toggle via pill discard");
    pill_finish_request(app, env, FinishKind::Discard, std::nullopt);
  } else {
    toggle_listening_or_tell(app, env);
  }
}

}  // namespace quillon
