#include "commands/typed_command.h"

#include <utility>
#include <vector>

#include "commands/builtin_values.h"
#include "persistence/persist.h"
#include "publishing/publish.h"
#include "records/outcome_json.h"

namespace quillon {

Result<std::string> command(const Application& app, std::string_view text, SessionOutcomeHandlers& handlers,
                            ClipboardReader& clipboard, const std::tm& now) {
  AppState& state = app.state();
  const StringMap formats = state.settings->lock()->builtin_formats;
  // "cap lock" and "commit lock" never nest inside "session lock": the texts are read first.
  const CaptureAndCommitTexts texts = read_capture_and_commit_texts(state);
  std::vector<Outcome> outcomes;
  {
    auto session = state.session->lock();
    refresh_builtin_values(*session, text, formats, clipboard, now);
    load_capture_and_commit_texts(texts, *session);
    outcomes = session->run_command(text);
  }
  publish_doc(app);
  handlers.report_outcome_telemetry(app, outcomes);
  handlers.spawn_t3_wave(app, outcomes);
  handlers.apply_outcome_side_effects(app, outcomes);
  request_persist(app);
  return outcomes_json(outcomes);
}

Result<std::string> command(const Application& app, std::string_view text) {
  return command(app, text, session_outcome_handlers(), clipboard_reader(), local_now());
}

Result<bool> retry_t3(const Application&, std::uint64_t) { return make_error(std::string(kRetryT3NotAvailable)); }

}  // namespace quillon
