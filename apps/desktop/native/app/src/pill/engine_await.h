// A take sent while the speech engine is still loading waits for it, but not for ever: one thread per
// pending flush sleeps out the warming ceiling and, if the take is still waiting, ends it with the words
// that landed, or reopens the pill with an error when none did.
#pragma once

#include <string_view>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "pill_state/pill_state.h"

namespace quillon {

// What the pill says when the engine did not come up within the ceiling.
inline constexpr std::string_view kEngineNeverReady = "the speech engine never became ready";

// Starts the wait on behalf of flush `flush` of take `attempt`, which the backend reported pending
// (the ingest loop has set `warming_since`). After the warming ceiling plus 5 s it acts only when the
// same wait still runs: the take unchanged and active, a flush of it pending (a later send's newer
// FlushId counts, so the first send's ceiling bounds the whole wait) and `warming_since` as it was.
// Then it finalizes with `kind` on the pending FlushId when words landed, else reports the backend
// failed. Fills PillOperations::start_engine_await.
void start_engine_await(const Application& app, const PillEnvironment& env, AttemptId attempt, FlushId flush,
                        FinishKind kind);

}  // namespace quillon
