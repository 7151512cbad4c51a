/*
 * Carries one paste from the session to whichever application is in front after a delay. The
 * caller's side copies runs and overrides into a job and hands it to a worker, which then needs no
 * session or settings lock. The worker writes the clipboard before it checks whether it may press
 * keys, which is what makes its "IS on the clipboard" messages true.
 */
#include "insert/paste_back.h"

#include "insert/insert_plan.h"
#include "insert/target_reads.h"
#include "render/plain_text.h"
#include "render/rich_document.h"

namespace quillon {

void paste_back(const PasteBackJob& job, const PasteBackServices& services, std::stop_token stop) {
  if (!services.wait(stop, kPasteBackDelay)) return;
  // Desktop and front application are read only after the wait, when the main window has had time
  // to give way.
  const std::optional<target::TargetDesktop> desktop = services.desktop();
  if (!desktop) {
    services.log("paste-back failed: the desktop cannot be reached \u2014 nothing was sent");
    return;
  }
  const std::optional<FrontApp> front = read_front_app(desktop->front);
  // With nothing in front the id is empty, and the paste still goes ahead with the profile and key
  // for that id.
  const std::string app_id = front ? front->bundle_id : std::string();
  const FormatProfile profile = format_profile_for_app(app_id, job.overrides);
  const RenderedText text =
      render_rich_text(job.runs, profile.plain == PlainFormat::Markdown, profile.rich == RichFormat::RtfHtml);
  // Written without the transient marker, because this text is meant to stay on the clipboard.
  if (const auto written = desktop->clipboard.write(rendered_clipboard_items(text)); !written) {
    services.log("paste-back failed: the clipboard took nothing (" + written.error() + ")");
    return;
  }
  if (pastes_primary(app_id)) {
    // A failure here is only logged; the clipboard already holds the text, so the keys are still
    // sent.
    if (const Status owned = desktop->clipboard.own_primary(rendered_clipboard_items(text)); !owned)
      services.log("paste-back: the primary selection took nothing (" + owned.error() + ")");
  }
  if (secure_field(desktop->secure, desktop->accessibility)) {
    services.log("paste-back refused: secure field \u2014 the text IS on the clipboard");
    return;
  }
  if (!desktop->secure.input_trusted()) {
    services.app_error(kPasteBackNeedsPermission);
    return;
  }
  if (const Status posted = desktop->keys.post_combo(paste_keys_for(app_id)); !posted) {
    services.log("paste-back keystroke failed (" + posted.error() + ") \u2014 the text IS on the clipboard, paste manually");
  }
}

void send_session_to_previous_app(const Application& app, const std::function<void()>& hide_main_window,
                                  PasteBackServices services) {
  AppState& state = app.state();
  PasteBackJob job;
  job.runs = state.session->lock()->folded()->runs;
  // Checked before the flag and the window are touched, so an empty session leaves both as they
  // were.
  if (render_plain_text(job.runs).empty()) return;
  job.overrides = state.settings->lock()->format_app_overrides;
  state.main_window_shown->store(false);
  hide_main_window();
  app.workers().start("", "failed to spawn thread",
                      [job = std::move(job), services = std::move(services)](std::stop_token stop) {
                        paste_back(job, services, std::move(stop));
                      });
}

}  // namespace quillon
