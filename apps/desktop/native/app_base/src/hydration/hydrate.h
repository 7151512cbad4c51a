// Restoring the current session at start-up. Start-up installs a fresh engine for the chosen session
// id at once, so dictation can begin before the stored rows are read; the thread "ql-hydrate" reads
// them and installs them while the live engine is still empty.
//
// Words may arrive first. They are never saved over the stored session nor mixed with it: saves wait
// until hydration has decided, and when the live engine already holds words (or the stored session
// cannot be read) the live engine moves to a new session id and the stored rows stay untouched.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "app/application.h"

namespace quillon {

// Body of the thread "ql-hydrate"; runs once. A stop request is honoured between steps: after it,
// nothing is installed, published or asked to be saved, and hydration stays undecided (the exit save
// then keeps any early words apart from the stored session).
void hydrate_session(const Application& app, std::stop_token stop = {});

}  // namespace quillon
