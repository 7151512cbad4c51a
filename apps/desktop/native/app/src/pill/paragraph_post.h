// Paragraph auto-commit: with `insert_per_paragraph` on, each finished paragraph of a tap pill is
// inserted shortly after the next one begins. This module holds the abort of the post in flight.
#pragma once

#include <functional>
#include <string_view>

#include "pill/pill_state.h"

namespace quillon {

// Called with "pill lock" held (finalize, the summon checks): moves the ListenId on, so every item of
// the running backend is stale; takes the post in flight and its cancel token out of the pill and
// cancels through the token (a post already under way keeps a sticky cancel request; a post that has
// landed is fact); clears `warming_since` and the kept error text.
void abort_pill_post(PillState& pill, const std::function<void(std::string_view line)>& log);

}  // namespace quillon
