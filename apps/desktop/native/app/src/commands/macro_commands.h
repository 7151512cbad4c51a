// The main window's macro commands, on the live session's macro table (stored with each save of the
// live session).
//
//   macros_list(app)  -> [{"name":"tidy","chain":"trim fillers then polish"}]
#pragma once

#include <string>
#include <string_view>

#include "app/application.h"
#include "util/result.h"

namespace quillon {

// The live engine's macros in byte order of their names, each {name, chain}, the chain as the words
// one would say.
Result<std::string> macros_list(const Application& app);

// Removes the macro named exactly `name` from the live engine and asks for a save; false, and no save,
// when there is none.
Result<bool> macro_delete(const Application& app, std::string_view name);

}  // namespace quillon
