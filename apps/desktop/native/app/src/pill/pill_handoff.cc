#include "pill/pill_handoff.h"

#include <optional>
#include <string>
#include <utility>

#include "persistence/persist.h"
#include "pill/pill_panel_release.h"
#include "sessions/session_install.h"
#include "state/app_state.h"
#include "store/store.h"

namespace quillon {
namespace {

// The take's buffer, copied under "pill lock", with the attempt it belongs to.
struct BufferCopy {
  Engine engine;
  AttemptId attempt = 0;
};

Result<BufferCopy> copy_buffer(const Application& app) {
  auto pill = app.state().pill->lock();
  if (!pill_is_active(pill->phase) || !pill->take) return make_error(std::string(kNoPillBuffer));
  if (!pill->take->engine) return make_error(std::string(kNoBuffer));
  return BufferCopy{pill->take->engine->clone(), pill->attempt};
}

// Stores `copy` as a new session; its id. The macro table written with it is the session's, so that
// this save leaves the stored macros as they are.
Result<std::string> store_copy(const Application& app, Engine copy) {
  AppState& state = app.state();
  copy.user_macros = state.session->lock()->user_macros;
  auto store = state.store->lock();
  QUILLON_TRY_ASSIGN(std::string id, store->create_session(unix_seconds_now()));
  if (Status saved = store->save_session(id, copy); !saved) {
    (void)store->delete_session(id);
    return make_error(saved.error());
  }
  return id;
}

// What ending the take hands over.
struct EndedTake {
  Engine engine;
  bool resume_listening = false;
};

// Ends the take the copy came from, under "pill lock": none when it ended or lost its buffer meanwhile.
std::optional<EndedTake> end_take(const Application& app, AttemptId attempt) {
  auto pill = app.state().pill->lock();
  if (!pill_is_active(pill->phase) || !pill->take || !pill->take->engine || pill->attempt != attempt) {
    return std::nullopt;
  }
  PillState::Take& take = *pill->take;
  pill->phase = PillPhase::Finishing;
  // Stops a paragraph auto-commit that is waiting.
  ++pill->take_generation;
  take.lens_capture.reset();
  take.pending_lens.reset();
  pill->card_open = false;
  EndedTake ended{std::move(*take.engine), take.resume_listening};
  take.engine.reset();
  return ended;
}

}  // namespace

Status pill_handoff(const Application& app, const PillEnvironment& env, const std::function<void()>& show_main_window) {
  QUILLON_TRY_ASSIGN(BufferCopy copy, copy_buffer(app));
  QUILLON_TRY_ASSIGN(std::string id, store_copy(app, std::move(copy.engine)));
  std::optional<EndedTake> ended = end_take(app, copy.attempt);
  if (!ended) {
    // The take finished on its own meanwhile: its words went where that finish sent them.
    (void)app.state().store->lock()->delete_session(id);
    return make_error(std::string(kNoPillBuffer));
  }

  app.state().pill_listening->store(false);
  if (!ended->resume_listening) {
    env.stop_listening(app);
    env.update_tray_listening(app, false);
  }
  pill_hide_panel(app);
  env.log("pill_nudge_accepted");

  persist_outgoing_session(app);
  {
    // Macros the user defined in the pill join the session's.
    auto session = app.state().session->lock();
    for (const auto& [name, calls] : ended->engine.user_macros) session->user_macros.try_emplace(name, calls);
  }
  (void)install_session(app, *env.docards, std::move(ended->engine), std::move(id));
  request_persist(app);
  if (show_main_window) show_main_window();
  (void)env.send_hotkey(HotkeyCommand{.code = HotkeyCode::TeardownDone});
  return ok_status();
}

}  // namespace quillon
