// The send branch of a finished take: everything finalize hands over once the take is torn down.
#pragma once

#include <cstdint>
#include <optional>

#include "app/application.h"
#include "engine/engine.h"
#include "pill/dictation_report.h"
#include "pill/pill_environment.h"
#include "pill/pill_state.h"
#include "records/settings_json.h"

namespace quillon {

struct CommitJob {
  Engine engine;                        // the take's engine, taken out of the pill
  std::optional<LensRead> lens_capture;
  std::optional<FrontApp> front_app;
  std::optional<FieldPin> field_pin;
  std::uint64_t committed_paragraphs = 0;  // already inserted by paragraph auto-commit
  AppSettings settings;
  DictationReport report;
  AttemptId attempt = 0;
  std::optional<PillInstant> finish_requested_at;
};

// Hands the take's text on to its target. Until delivery into other applications exists, the text is
// kept in the captures session (nothing spoken is lost), the take's panel closes and every window is
// told {"kind":"closed"}.
void commit_take(const Application& app, const PillEnvironment& env, CommitJob job);

}  // namespace quillon
