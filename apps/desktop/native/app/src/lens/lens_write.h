// The write-back of a lens take: on its own worker, it checks that the field still holds the selection
// the take was summoned over (when that was read through accessibility and the user was not warned),
// replaces it through the ordinary delivery (plain text, with the secure-field refusal every delivery
// has), writes the take's report line and tells the pill.
#pragma once

#include "app/application.h"
#include "pill/pill_environment.h"
#include "target_apps/lens.h"

namespace quillon {

inline constexpr std::string_view kLensSelectionChanged =
    "the selection changed \u2014 nothing replaced (your words are kept here)";

// Success: "lens_committed:" line, report "ok", one more successful commit, the panel released at
// once. A changed selection or a failed write: the report with its outcome and the pill's error with
// the words not written, the panel released 5 s later, while the take still owns the pill.
void lens_write_job(const Application& app, const PillEnvironment& env, LensWriteJob job);

}  // namespace quillon
