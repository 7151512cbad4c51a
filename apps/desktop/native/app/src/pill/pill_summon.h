// The start of a pill take. A press either starts a new take, waits behind a take that is still
// finishing, or is absorbed by the take already running. A new take captures where its words go (the
// front application now; the focused field and caret on `ql-summon-ax`), builds its own command engine,
// starts listening and starts the paint thread. All of it runs on `hotkey-dispatch` except the field
// read, which never delays the key press.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <stop_token>

#include "app/application.h"
#include "hotkey_channel/hotkey_channel.h"
#include "pill/pill_environment.h"
#include "pill_interface/summon_read.h"

namespace quillon {

void pill_summon(const Application& app, const PillEnvironment& env, std::uint64_t press_id, PressSource source);

// A take's own engine: the user's settings, `macros`, library and templates, and the built-in values a
// command may read (`front` names the application). Takes "settings lock" and "store lock", each alone.
Engine build_take_engine(const Application& app, std::map<std::string, std::vector<Call>> macros,
                         const std::optional<FrontApp>& front);

// Applies the summon's field read to take `attempt`: a secure field blocks and tears the take down
// (false: show no panel); any other read completes the take's target. A read for a take that has moved
// on changes nothing.
bool pill_summon_checks(const Application& app, const PillEnvironment& env, AttemptId attempt, SummonRead read);

// Waits for a read that missed the paint thread's wait, without a limit (until stop), and applies it.
void late_summon_read_waiter(const Application& app, const PillEnvironment& env, SummonReadReceiver reads,
                             AttemptId attempt, std::stop_token stop);

}  // namespace quillon
