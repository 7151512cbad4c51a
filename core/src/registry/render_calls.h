// Rendering a chain of calls back into one spoken command line ("trim fillers then polish"), for
// macro listings, do-card plans and the history of executed commands.
#pragma once

#include <string>
#include <vector>

#include "registry/registry.h"
#include "syntax/types.h"

namespace quillon {

// Each call as its spoken name and its declared arguments (with their companion words) in declared
// order; phrases in double quotes, integers in digits; calls joined with " then ". A call of a
// function the registry does not hold is written as its stored name alone.
std::string render_calls_as_words(const Registry& registry, const std::vector<Call>& calls);

}  // namespace quillon
