/*
 * Runs a typed text on the live session and starts failed language-model steps again. All changes
 * to the session happen under one hold of its lock; publishing, the handlers and the save request
 * come after its release.
 */
#include "commands/typed_command.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "commands/builtin_values.h"
#include "persistence/persist.h"
#include "publishing/publish.h"
#include "records/outcome_json.h"

namespace quillon {

Result<std::string> command(const Application& app, std::string_view text, SessionOutcomeHandlers& handlers,
                            ClipboardReader& clipboard, const std::tm& now) {
  AppState& state = app.state();
  // A copy, so the settings lock is gone before the session lock is taken.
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

Result<bool> retry_t3(const Application& app, std::uint64_t seq, const T3JobServices& services) {
  T3Step step{seq, {}};
  {
    auto session = app.state().session->lock();
    const auto event = std::find_if(session->events.begin(), session->events.end(),
                                    [seq](const Event& e) { return e.seq == seq; });
    // The Failed status also guards against a double start: a second call for the same seq finds
    // Pending and answers false.
    if (event == session->events.end() || event->status != EventStatus::Failed) return false;
    const auto* op = std::get_if<OpPayload>(&event->payload.value);
    if (op == nullptr || op->tier != 3) return false;
    event->status = EventStatus::Pending;
    session->drop_checkpoints_from(seq);
    step.session_id = *app.state().id->lock();
  }
  // The worker runs on after this call returns, so it gets its own copies of step and services;
  // app is held by reference and must outlive it.
  app.workers().start("", "failed to spawn thread", [&app, step, services](std::stop_token stop) {
    run_t3_job(app, step, services, std::move(stop));
    request_persist(app);
  });
  return true;
}

Result<bool> retry_t3(const Application& app, std::uint64_t seq) { return retry_t3(app, seq, T3JobServices{}); }

}  // namespace quillon
