/*
 * Turns listening on or off by its current flag and brings the tray and the published document in
 * line. Pill refusals come first, so a refused toggle touches neither the backend nor the
 * microphone. The delayed auto-start runs the same toggle with the program's services.
 */
#include "listening/listening.h"

#include <chrono>
#include <string>

#include "listening/pill_activity.h"
#include "tray/tray_title.h"
#include "logging/log_line.h"
#include "publishing/publish.h"

namespace quillon {

Result<bool> start_or_stop_listening(const Application& app) {
  return start_or_stop_listening(app, program_listening_services());
}

Result<bool> start_or_stop_listening(const Application& app, const ListeningServices& services) {
  AppState& state = app.state();
  if (pill_is_active(state)) return make_error(std::string(kInsertionInProgress));
  if (pill_is_finishing(state)) return make_error(std::string(kFinishingPrevious));
  bool started = false;
  if (!state.listening->load()) {
    // A failed start returns here, before the tray and the document are touched.
    QUILLON_TRY(start_listening(app, true, services));
    started = true;
  } else {
    stop_listening(app);
  }
  update_tray_listening(app, started);
  publish_doc(app);
  return started;
}

void auto_start_listening(const Application& app, std::stop_token stop, const StopWait& wait) {
  if (!wait(stop, std::chrono::seconds(2))) return;
  log_line("DEBUG: auto-starting listening");
  const Result<bool> toggled = start_or_stop_listening(app);
  if (!toggled) log_line("DEBUG: toggle failed: " + toggled.error());
}

}  // namespace quillon
