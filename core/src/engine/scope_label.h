// A spoken scope turned back into words: stored on op events, appended to the program text of derived
// variables, shown to the intent compiler.
#pragma once

#include <string>

#include "syntax/types.h"

namespace quillon {

// "last sentence", "since marker intro", "between intro and here", the name of a variable, or
// "each paragraph longer than 3 sentences in intro".
std::string scope_label(const ScopePhrase& scope);

}  // namespace quillon
