// The send branch of a finished take: everything finalize hands over once the take is torn down, and
// the step that decides what happens to the text. A lens take replaces the selection it was summoned
// over; a plain take runs the user's pre-commit macro, leaves out the paragraphs auto-commit already
// inserted, renders the rest for the target and hands it to the delivery worker. Without a captured
// target nothing is inserted and the pill shows an error that keeps the words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "engine/engine.h"
#include "pill_interface/dictation_report.h"
#include "pill/pill_environment.h"
#include "pill_state/pill_state.h"
#include "records/settings_json.h"

namespace quillon {

struct CommitJob {
  Engine engine;                        // the take's engine, taken out of the pill
  std::optional<LensRead> lens_capture;
  bool lens_warned = false;  // the user sent again after being told the selection changed
  std::optional<FrontApp> front_app;
  std::optional<FieldPin> field_pin;
  std::uint64_t committed_paragraphs = 0;  // already inserted by paragraph auto-commit
  std::vector<std::string> committed_texts;  // their texts as they were inserted
  AppSettings settings;
  DictationReport report;
  AttemptId attempt = 0;
  std::optional<PillInstant> finish_requested_at;
};

// The pill's error when a send found no target application.
inline constexpr std::string_view kNoTargetMessage = "target app unknown \u2014 nothing inserted";

// Decides and starts what happens to the take's text; the insertion itself runs on a worker. Writes the
// formed text as the last committed text and signals the tutorial first.
void commit_take(const Application& app, const PillEnvironment& env, CommitJob job);

}  // namespace quillon
