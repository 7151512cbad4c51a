/*
 * Carries out hotkey commands one at a time and decides when the cloud engine's connection is
 * probed. The loop takes a command from the channel and passes it to dispatch_hotkey_command,
 * which calls the pill or one of the services. Send and Escape share a path that tries an open
 * pill card before the pill itself. The keep-alive remembers the time of its last attempt, so
 * repeated presses within a minute start no further probe.
 */
#include "hotkeys/hotkey_dispatcher.h"

#include <algorithm>
#include <utility>

#include "app/app_error.h"
#include "listening/pill_activity.h"
#include "preparation/engine_label.h"

namespace quillon {

void BackendKeepAlive::attempt(AppState& state) {
  if (!is_cloud_label(engine_label(state))) return;
  if (!state.settings->lock()->cloud_consented) return;

  // Stamped before the decoder is looked at: one attempt a minute, whatever it finds.
  const std::uint64_t now = now_ms_();
  const std::uint64_t last = last_attempt_ms_.load();
  // A last of 0 means no attempt yet. With last at 1,000, a call at 60,999 has 59,999 elapsed and
  // returns, while one at 61,000 goes on. A clock that stepped back counts as 0 elapsed, which
  // avoids unsigned wrap-around.
  if (last != 0 && (now > last ? now - last : 0) < kIntervalMs) return;
  // At least 1 is stored, because a clock reading of 0 would otherwise look like no attempt at
  // all.
  last_attempt_ms_.store(std::max<std::uint64_t>(now, 1));

  // Copied out of the locked block so that the decoder is free again before the probe starts,
  // while the shared pointer keeps the engine alive.
  std::shared_ptr<SpeechEngine> engine;
  {
    auto attempt = state.decoder.try_lock();
    if (!attempt) return;
    const std::optional<LoadedDecoder>& decoder = **attempt.guard;
    if (decoder && decoder->label == kCloudEngine) engine = decoder->engine;
  }
  if (engine) start_probe_(std::move(engine));
}

namespace {

bool mic_granted(const HotkeyDispatchServices& services) {
  return services.mic->status() == MicPermission::Granted;
}

void send_or_escape(const Application& app, FinishKind kind, const HotkeyDispatchServices& services) {
  if (!pill_is_active(app.state())) return;
  DocardOperations& docards = *services.docards;
  if (const std::optional<std::uint64_t> card = docards.open_pill_card(app)) {
    if (kind == FinishKind::Commit) {
      (void)docards.apply_docard(app, *card);
      return;
    }
    // A cancel that returns false falls through, so Escape then discards through the pill. A
    // commit has already returned above, whatever apply_docard reported.
    if (docards.cancel_docard(app, *card)) return;
  }
  services.pill->finish_request(app, kind);
}

}  // namespace

void dispatch_hotkey_command(const Application& app, const HotkeyCommand& command,
                             const HotkeyDispatchServices& services) {
  PillController& pill = *services.pill;
  switch (effective_hotkey_code(command.code)) {
    case HotkeyCode::Press:
      // Only the mark depends on microphone access; the summon below runs either way.
      if (mic_granted(services)) services.mark_press(command.press_id);
      services.keep_backend_warm();
      pill.summon(app, command.press_id, command.source);
      return;
    case HotkeyCode::Release:
      pill.release(app, command.press_id);
      return;
    case HotkeyCode::TeardownDone:
      pill.teardown_done(app);
      return;
    case HotkeyCode::Send:
      send_or_escape(app, FinishKind::Commit, services);
      return;
    case HotkeyCode::Escape:
      send_or_escape(app, FinishKind::Discard, services);
      return;
    case HotkeyCode::ToggleListening: {
      if (mic_granted(services)) services.prewarm_capture();
      services.keep_backend_warm();
      const Result<bool> toggled = services.toggle_listening();
      if (!toggled) (void)emit_app_error(app, toggled.error());
      return;
    }
    case HotkeyCode::HandsFreeToggle:
      if (mic_granted(services)) services.prewarm_capture();
      services.keep_backend_warm();
      pill.hands_free_toggle(app, command.press_id);
      return;
    case HotkeyCode::ShowMainWindow:
      services.show_main_window();
      return;
    case HotkeyCode::CopyFormed:
      services.copy_formed();
      return;
    case HotkeyCode::SendToPreviousApp:
      services.send_to_previous_app();
      return;
  }
}

void hotkey_dispatch_loop(const Application& app, Receiver<HotkeyCommand>& commands, std::stop_token stop,
                          const HotkeyDispatchServices& services) {
  while (std::optional<HotkeyCommand> command = commands.recv(stop)) dispatch_hotkey_command(app, *command, services);
}

}  // namespace quillon
