// The key of a press went up, a take finished tearing down, or hands-free listening was toggled: the
// three operations of the dispatcher that follow a summon. All run on `hotkey-dispatch`.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/application.h"
#include "pill/pill_environment.h"

namespace quillon {

// The tap window: a shortcut released this long after the summon or later is a hold.
inline constexpr std::chrono::milliseconds kTapWindow{350};

// Decides tap (the pill opens) or hold (the take is sent) for the release of `press_id`.
void pill_release(const Application& app, const PillEnvironment& env, std::uint64_t press_id);

// TeardownDone: Finishing back to Idle, then a queued hands-free toggle, a queued press and its
// queued release.
void pill_teardown_replay(const Application& app, const PillEnvironment& env);

// Switches hands-free listening, discarding a pill that is in the way first (or queued behind one that
// is finishing).
void pill_hands_free_toggle(const Application& app, const PillEnvironment& env, std::uint64_t press_id);

}  // namespace quillon
