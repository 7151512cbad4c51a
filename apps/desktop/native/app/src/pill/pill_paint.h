// Showing the pill's panel for a new take, on thread `ql-summon-paint`: wait briefly for the field
// read, decide whether the panel is still wanted, size it for the take's card state, and have the main
// thread place it (below the caret or in the corner, pill/pill_placement.h) and show it without taking
// the keyboard focus from the target. Also offers the push-to-talk tip, once per installation.
#pragma once

#include <cstdint>
#include <stop_token>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "pill_interface/summon_read.h"

namespace quillon {

// Body of `ql-summon-paint` for take `attempt`, summoned at `dispatched_at` (the start of the interval
// the `QUILLON_TRACE` line reports).
void pill_summon_paint(const Application& app, const PillEnvironment& env, SummonReadReceiver reads,
                       AttemptId attempt, PillInstant dispatched_at, std::stop_token stop);

// On the main thread: shows the panel unless it was closed after the paint decision (`epoch` moved),
// then registers the panel's two shortcuts. The panel never takes the keyboard focus from the target.
void show_pill_panel(const Application& app, const PillEnvironment& env, std::uint64_t epoch);

}  // namespace quillon
