// The pill's view of its take: event `pill` of kind "doc" to window "pill".
#pragma once

#include <optional>
#include <string>

#include "app/application.h"
#include "pill/pill_state.h"

namespace quillon {

// {"formed": text, "kind": "doc"} for the take's engine; none while no take holds an engine.
std::optional<std::string> pill_snapshot_payload(const PillState& pill);

// Sends the take's snapshot to the pill window; nothing while no take holds an engine. Takes "pill
// lock" briefly and emits after releasing it.
void emit_pill_snapshot(const Application& app);

}  // namespace quillon
