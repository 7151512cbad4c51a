// Calls of registry functions and user macros: the spoken surface of a function followed by its
// arguments in declared order ("replace cloud code with Claude Code"), or chains of calls joined by
// "then". The registry is the whole vocabulary: no function name is written into the grammar.
#pragma once

#include <vector>

#include "grammar/word_cursor.h"
#include "registry/registry.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

// Functions with statements of their own (define, open, close) never start a call.
bool has_own_statement(const FunctionSpec& function);

// One call at the cursor: the first surface in index order whose words all match fuzzily (longer
// surfaces first), else a user macro name; then the function's arguments.
Result<Call, NotACommand> parse_call(WordCursor& cursor);

// One call, then a further call after every "then"; the first failure fails the chain.
Result<std::vector<Call>, NotACommand> parse_call_chain(WordCursor& cursor);

}  // namespace quillon
