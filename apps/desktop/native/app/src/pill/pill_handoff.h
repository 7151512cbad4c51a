// The pill's buffer becomes a session of its own in the main window (`pill_handoff`): the pill view
// offers it once the buffer grows long.
#pragma once

#include <functional>
#include <string_view>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kNoPillBuffer = "no pill buffer";
inline constexpr std::string_view kNoBuffer = "no buffer";

// Stores a copy of the take's buffer as a new session ("s-{seconds}", Store::create_session) first: a
// store failure is the answer and the take goes on untouched, words and all. Then ends the take (the
// pill finishes, its lens capture and card go, hands-free listening the take did not find running
// stops, the panel hides), saves the outgoing live session, installs the buffer (with the words that
// came meanwhile) as the live session under the new id with a save request, shows the main window
// (`show_main_window`) and sends TeardownDone, which returns the pill to Idle.
//
// "no pill buffer" when no take is pressed, held or open; "no buffer" when the take has no engine.
Status pill_handoff(const Application& app, const PillEnvironment& env, const std::function<void()>& show_main_window);

}  // namespace quillon
