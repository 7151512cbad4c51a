/*
 * Answers from the pill's phase, which may change again as soon as the lock is released.
 */
#include "listening/pill_activity.h"

#include "pill_state/pill_state.h"

namespace quillon {

bool pill_is_active(AppState& state) { return pill_is_active(state.pill->lock()->phase); }

bool pill_is_finishing(AppState& state) { return state.pill->lock()->phase == PillPhase::Finishing; }

}  // namespace quillon
