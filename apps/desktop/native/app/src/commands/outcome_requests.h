// The requests among a command's outcomes that only the application can carry out, because they touch
// the store or a window: keeping a variable's value in the library, saving a template the user just
// filled, and opening the tutorial. Callers go
// through `outcome_requests()`; tests hand theirs a RecordingOutcomeRequests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "engine/outcome.h"
#include "util/result.h"

namespace quillon {

class OutcomeRequests {
 public:
  virtual ~OutcomeRequests() = default;

  // Carries out each `keep_requested` and `template_save_requested` among `outcomes`, in order; a
  // failed store is logged and the walk goes on. A keep stores the entry unshared (an entry of that
  // name keeps its creation time) and puts it into the live session's engine and the pill's engine;
  // a saved template is reloaded into both.
  virtual void save_template_from_request(const Application& app, const std::vector<Outcome>& outcomes) = 0;
  // Sends event `tutorial` to the main window: the chapter as a JSON string, or null for none.
  virtual Status open_tutorial_from_request(const Application& app, const std::optional<std::string>& chapter) = 0;
};

// The program's handling.
OutcomeRequests& outcome_requests();

}  // namespace quillon
