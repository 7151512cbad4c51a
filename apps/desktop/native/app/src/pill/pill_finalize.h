// The end of a pill take: checks that the call still belongs to the current take, takes everything the
// take owns out of the pill in one step, tears it down (listening, panel, do card, macros, live
// document), then drops the text (discard), returns it to its region, or hands it to the commit step.
// Callers post TeardownDone when it reports the teardown complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "pill/pill_environment.h"

namespace quillon {

// The main window's toast when a discarded take had already inserted some of its paragraphs.
inline constexpr std::string_view kDiscardedAfterParagraphsNotice =
    "discarded \u2014 already-inserted paragraphs stay in the target";

// True when the take was torn down and the caller must post TeardownDone; false for a stale call, a
// watchdog that stood down, or a pill without an engine (then Idle at once).
bool pill_finalize(const Application& app, const PillEnvironment& env, FinishKind kind, AttemptId attempt,
                   std::optional<FlushId> flush, bool from_watchdog);

// pill_finalize with `flush`, then TeardownDone when it tore the take down.
void finalize_and_signal(const Application& app, const PillEnvironment& env, FinishKind kind, AttemptId attempt,
                         FlushId flush);

// The speech engine failed take `attempt` while flush `flush` was pending: the take returns to Open
// with its words and `message` shown, and listening restarts.
void pill_backend_failed(const Application& app, const PillEnvironment& env, AttemptId attempt, FlushId flush,
                         const std::string& error, const std::string& message);

// The exit of the program while a take is open (a quit, SIGTERM, a lost display): the take's engine is
// taken out of the pill, which is left finishing so nothing else acts on it, and its formed text goes
// to the captures archive on the calling thread, unless the settings keep neither committed nor
// discarded takes. A take that continues a region gives only what it added to the region's text.
// Returns whether a take was open. Call with no lock held.
bool archive_open_take_at_exit(const Application& app);

}  // namespace quillon
