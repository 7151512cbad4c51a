// Every way of ending a take (send or discard, from a key, a front-end button or a spoken command)
// arrives here. A request is checked against the current take, a send is held back once when the focus
// moved since the summon, and the backend is asked to decode what it heard before finalize runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "pill_interface/pill_operations.h"

namespace quillon {

// The take a spoken command's words belonged to; none for keys and buttons.
using RequestOrigin = PillOrigin;

void pill_finish_request(const Application& app, const PillEnvironment& env, FinishKind kind,
                         std::optional<RequestOrigin> origin);

// True without an origin; otherwise only while its ListenId is current, its attempt is the pill's and
// the pill is active.
bool origin_is_current(const Application& app, std::optional<RequestOrigin> origin);

// Under "pill lock", while (listen, attempt) is still the active take: replaces the pill's field pin
// (and sets target warned) / its whole target. No pin: nothing has the focus, or the target has no
// accessibility. Otherwise logs the dropped result and returns false.
bool store_field_pin_if_current(const Application& app, const PillEnvironment& env, std::uint64_t listen,
                                AttemptId attempt, std::optional<FieldPin> pin);
bool store_target_if_current(const Application& app, const PillEnvironment& env, std::uint64_t listen,
                             AttemptId attempt, std::optional<FrontApp> front_app, std::optional<FieldPin> pin);

// Body of the flush watchdog of send `flush` of take `attempt`: after `delay`, finalizes the take
// unless the flush landed first. While the backend's engine is still loading or a final decode is
// queued or running it looks again, up to the warming ceiling from the send; cut at the ceiling with
// the work still outstanding, the take stays open with what landed and a note that the tail may be
// missing.
void flush_watchdog(const Application& app, const PillEnvironment& env, std::chrono::milliseconds delay,
                    AttemptId attempt, FlushId flush, std::stop_token stop);

}  // namespace quillon
