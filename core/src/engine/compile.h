// Checking one line of command text against an engine without running it: the command lines of
// do-card plans, and plans saved as macros.
#pragma once

#include <string>
#include <string_view>

#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

class Engine;

// The one statement of the line, or an error text: "empty program", "not a valid Quill command",
// "line contained a bare cancel", or "invalid command: " with the refused macro name. The command
// word may be left out. The engine is not changed.
Result<Statement> compile_program(const Engine& engine, std::string_view line);

}  // namespace quillon
