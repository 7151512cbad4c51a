// The statement kinds the engine runs besides invocations: control statements (cancel, undo, redo,
// scratch, confirm), block statements, and the flow and region-signal functions an invocation
// dispatches. Used by Engine::execute; each returns its outcomes, a failure being one outcome alone.
#pragma once

#include <optional>
#include <vector>

#include "engine/outcome.h"
#include "syntax/types.h"

namespace quillon {

class Engine;
struct FunctionSpec;

std::vector<Outcome> run_control(Engine& engine, const ControlKind& control);
std::vector<Outcome> run_block(Engine& engine, const BlockCommand& command);

// A flow function: one flow event (always applied); returns its seq. Pushes flow_changed.
std::uint64_t run_flow_function(Engine& engine, const FunctionSpec& function, std::vector<Outcome>& outcomes);

// A region signal: no event; its outcome, or a failure.
Result<Outcome, Outcome> region_signal(const FunctionSpec& function, const Call& call);

}  // namespace quillon
