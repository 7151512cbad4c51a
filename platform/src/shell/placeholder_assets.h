// A stand-in front end for builds without the real one: a start page that says the interface is not
// there, shows the word count of the last "doc" event, and doubles as the pill ("index.html#pill").
#pragma once

#include "shell/shell.h"

namespace quillon::platform {

// "index.html" and its script "placeholder.js" (no inline script: the pages' content policy forbids it).
AssetMap placeholder_assets();

}  // namespace quillon::platform
