// The pill's language-model steps: a command such as "make that polite" spoken in the pill records a
// pending step over a span of the take; each step runs on a worker of its own, rewrites the span with
// the model's reply, and reports the result in the pill (event `pill` kind "t3").
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "pill_state/pill_state.h"

namespace quillon {

// Starts `apply_t3_template` for event `seq` of take `attempt` on a worker of the application.
void start_pill_t3_step(const Application& app, const PillEnvironment& env, AttemptId attempt, std::uint64_t seq);

// After 1.5 s, while take `attempt` still holds the step pending: asks the language model to rewrite
// the event's span and puts the reply in its place, then sends the snapshot and a "t3" result. A take
// that moved on drops the step (with a log line); a failure goes to `report_t3_failure`.
void apply_t3_template(const Application& app, const PillEnvironment& env, AttemptId attempt, std::uint64_t seq,
                       std::stop_token stop);

// Logs the failure; while take `attempt` still holds its engine, marks the pending event failed and
// shows {"kind":"t3","ok":false,"error":error} in the pill.
void report_t3_failure(const Application& app, const PillEnvironment& env, AttemptId attempt, std::uint64_t seq,
                       std::string_view error);

}  // namespace quillon
