// Closing the pill panel. Every close sets the take's panel state to closed (2) and moves the
// process-wide panel epoch, so a show that was decided before the close finds the epoch moved and is
// skipped: a take that has ended never brings its panel back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "app/application.h"
#include "concurrency/worker.h"
#include "pill_state/pill_state.h"

namespace quillon {

// Moved by every close of the panel.
std::atomic<std::uint64_t>& pill_panel_epoch();

// How long an error stays readable before its panel closes.
inline constexpr std::chrono::seconds kPanelReleaseDelay{5};

// Whether the take `attempt` still owns the panel: the pill's attempt is `attempt` and the phase is
// Idle or Finishing.
bool pill_owns_panel(const PillState& pill, AttemptId attempt);

// Closes the panel for `attempt` only while that take still owns it: the pill's attempt is `attempt`
// and the phase is Idle or Finishing. Then every window receives {"kind":"closed"}. A newer take's
// panel is left alone.
void pill_release_panel(const Application& app, AttemptId attempt);

// Closes the panel whoever owns it (finalize, a blocked or failed summon, the hand-off to the main
// window).
void pill_hide_panel(const Application& app);

// The windowing half of a close: drops the two shortcuts that exist only while the panel is shown
// ("cmd+enter", "escape") and hides window "pill". Failures are ignored. Without a desktop shell
// (the windows are only an event sink) there is nothing to hide.
void hide_pill_panel(const Application& app);

// After `kPanelReleaseDelay`, `pill_release_panel` for `attempt`, on one of the application's
// workers; nothing when the panel was closed meanwhile (the epoch moved) or the application stops
// first.
void release_panel_later(const Application& app, AttemptId attempt, StopWait sleep = wait_unless_stopped);

}  // namespace quillon
