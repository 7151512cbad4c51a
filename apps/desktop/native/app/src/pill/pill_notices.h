// What a command batch run in the pill does beyond the text: stored templates, the tutorial, regions
// pinned from the pill, do cards, the cancel of a pending paragraph commit, language-model steps, sends
// and discards, and the toasts of event `pill` kind "notices". A batch whose take moved on is dropped.
#pragma once

#include <optional>
#include <vector>

#include "app/application.h"
#include "engine/outcome.h"
#include "pill/finish_request.h"
#include "pill/pill_environment.h"

namespace quillon {

// Carries out `outcomes` (in execution order) for the take `origin` names; none for batches of the
// front end or a do card. The origin is checked again before each group of effects; a spoken send or
// discard ends the batch without toasts. Fills PillOperations::deliver_pill_notices.
void deliver_pill_notices(const Application& app, const PillEnvironment& env, const std::vector<Outcome>& outcomes,
                          std::optional<RequestOrigin> origin);

}  // namespace quillon
