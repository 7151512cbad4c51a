// The one toggle of listening for the main-window session: the front-end command, the tray item, the
// hotkey and the debug auto-start all go through it, and each shows its refusal unchanged.
#pragma once

#include <stop_token>
#include <string_view>

#include "app/application.h"
#include "concurrency/worker.h"
#include "listening/listening_control.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kInsertionInProgress = "insertion in progress";
inline constexpr std::string_view kFinishingPrevious = "finishing the previous dictation \u2014 try again";

// Starts listening when idle, stops it when listening; the new state (true: now listening) or the
// refusal. Refuses while a pill take runs or finishes. Updates the tray title and publishes the
// document (its listening flag).
Result<bool> start_or_stop_listening(const Application& app);
Result<bool> start_or_stop_listening(const Application& app, const ListeningServices& services);

// Body of the debug auto-start thread (QUILLON_DEBUG_LISTEN): waits 2 s, then toggles; a refusal is
// logged.
void auto_start_listening(const Application& app, std::stop_token stop, const StopWait& wait = wait_unless_stopped);

}  // namespace quillon
