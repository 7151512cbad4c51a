// Starting and stopping dictation from the tray and the hotkeys.
#pragma once

#include "app/application.h"
#include "util/result.h"

namespace quillon {

inline constexpr const char* kListeningUnavailable = "listening is not available in this build";

// Starts listening when idle, stops it when listening; returns the new listening state or the text of
// the refusal. This build has no dictation pipeline and always refuses with kListeningUnavailable.
Result<bool> start_or_stop_listening(const Application& app);

}  // namespace quillon
