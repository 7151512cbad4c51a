// The handling that follows every command text run on the live session, after the engine returned its
// outcomes: the telemetry lines with event `notices`, and the application-side effects (send, library
// keep and template save, region requests, tutorial, do cards), each carried out through the program's
// interface for it. The program's SessionOutcomeHandlers (outcome_handlers.h) calls these.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "commands/outcome_requests.h"
#include "docards/docard_operations.h"
#include "engine/outcome.h"
#include "target_apps/region_operations.h"

namespace quillon {

// The usage line an outcome writes to the log ("telemetry: library_keep", "telemetry: region_closed
// also=2", …); none for the kinds that write none.
std::optional<std::string> outcome_telemetry_line(const Outcome& outcome);

// Writes the telemetry line of each outcome, in order, through `log`, then sends event `notices` with
// the whole list (its JSON form, the same text `command` answers) to every window. An empty list
// writes and sends nothing.
void report_outcome_telemetry(const Application& app, const std::vector<Outcome>& outcomes,
                              const std::function<void(std::string_view)>& log);

// Where the side effects go.
struct OutcomeEffectTargets {
  // Sends the live session to the application that had focus before ours.
  std::function<void(const Application&)> send_session;
  OutcomeRequests* requests = nullptr;
  RegionOperations* regions = nullptr;
  DocardOperations* docards = nullptr;
};

// In this order: one send for any number of `send_requested`; the library keeps and template saves;
// the region requests; a tutorial request per `tutorial_requested` (its error dropped); a main-window
// do card per `intent_captured`, each replacing the one before; then the do card's apply or cancel.
void apply_outcome_side_effects(const Application& app, const std::vector<Outcome>& outcomes,
                                const OutcomeEffectTargets& targets);

}  // namespace quillon
