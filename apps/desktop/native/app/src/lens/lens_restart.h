// "Start over" of a lens pill (`pill_lens_restart`): the buffer goes back to the selection captured for
// the lens, as it stood when the take began.
#pragma once

#include "app/application.h"
#include "pill/pill_environment.h"

namespace quillon {

// While the pill is an open tap pill with a lens capture: a fresh take engine (the user's settings,
// library and templates, the live session's macros) is fed the capture's lines as the summon fed
// them and replaces the buffer; the paragraphs committed so far count from none again. Then logs
// "lens_started_over", cancels the pill's do card and sends the pill its snapshot. Otherwise (no take,
// a held or finishing pill, no lens capture) nothing changes and nothing is logged.
void pill_lens_restart(const Application& app, const PillEnvironment& env);

}  // namespace quillon
