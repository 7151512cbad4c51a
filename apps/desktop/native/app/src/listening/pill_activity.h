// The two questions listening asks of the pill before it toggles or releases an engine.
#pragma once

#include "state/app_state.h"

namespace quillon {

// A take is pressed, held or open as a tap pill (phases 1 to 3). Takes "pill lock" briefly.
bool pill_is_active(AppState& state);
// A take is finishing (phase 4). Takes "pill lock" briefly.
bool pill_is_finishing(AppState& state);

}  // namespace quillon
