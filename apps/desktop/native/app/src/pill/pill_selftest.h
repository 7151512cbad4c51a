// Driving the pill from outside the keyboard: the scripted self-test that `QUILLON_DEBUG_PILL` starts a
// few seconds after start-up (press to commit or discard without touching a key), and a typed command
// run inside the current take (the front end's `pill_command`, and the self-test's lens command).
#pragma once

#include <stop_token>
#include <string_view>

#include "app/application.h"
#include "pill/pill_environment.h"

namespace quillon {

// Runs `text` as a command in the take's engine, then sends the snapshot and carries out the outcomes
// as the pill's notices. Without a take the text is dropped, silently.
void run_pill_command(const Application& app, const PillEnvironment& env, std::string_view text);

// Body of the self-test thread. `value` picks the script: "lens" (a tap, the command of
// `QUILLON_DEBUG_LENS_CMD` ("-": none), a wait of `QUILLON_DEBUG_LENS_WAIT_MS`, then Send), "tap" (a tap,
// then Escape after 5 s), anything else a hold of 1.5 s. Every press takes a new press id like a real
// one and goes through `env.send_hotkey`; every wait through `env.sleep`.
void run_debug_sequence(const Application& app, const PillEnvironment& env, std::string_view value,
                        std::stop_token stop);

}  // namespace quillon
