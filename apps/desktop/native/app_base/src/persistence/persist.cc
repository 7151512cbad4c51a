#include "persistence/persist.h"

#include <string>
#include <utility>

#include "logging/log_line.h"

namespace quillon {
namespace {

enum class Undecided { Hold, MoveAway };

// Saves the live engine under the current id. Held back (or, at exit, moved to a new id) while
// hydration has not decided whether the stored rows of the current id are restored.
void save_live_session(const Application& app, Undecided undecided) {
  AppState& state = app.state();
  auto session = state.session->lock();
  if (!state.hydration_decided.load()) {
    if (!engine_in_use(*session)) return;  // nothing to lose, nothing to write yet
    if (undecided == Undecided::Hold) {
      state.save_held.store(true);
      return;
    }
    if (!move_live_session_to_new_id(app, "words spoken before the stored session was read")) return;
  }
  // The id is read under "session lock" so that a move to a new id cannot slip in between.
  std::string id = *state.id->lock();
  auto store = state.store->lock();
  auto saved = store->save_session(id, *session);
  if (!saved) log_line("persist error: " + saved.error());
}

}  // namespace

bool move_live_session_to_new_id(const Application& app, std::string_view why) {
  AppState& state = app.state();
  Result<std::string> created = state.store->lock()->create_session(unix_seconds_now());
  if (!created) {
    log_line("session: no new session for " + std::string(why) + ": " + created.error());
    return false;
  }
  std::string previous;
  {
    auto id = state.id->lock();
    previous = std::exchange(*id, created.value());
  }
  state.hydration_decided.store(true);
  state.hydration_decided.notify_all();
  log_line("session: " + std::string(why) + " — continuing in " + created.value() + ", " + previous +
           " kept as stored");
  return true;
}

void request_persist(const Application& app) {
  AppState& state = app.state();
  state.last_change->store(unix_seconds_now());
  {
    auto sender = state.persist_tx.lock();
    if (sender->has_value()) {
      (*sender)->send(PersistRequest{});  // a gone persister is ignored
      return;
    }
  }
  persist_now(app);
}

void persist_now(const Application& app) { save_live_session(app, Undecided::Hold); }

void persist_before_exit(const Application& app) {
  save_live_session(app, Undecided::MoveAway);
  checkpoint_store(app);
}

void checkpoint_store(const Application& app) {
  if (Status written = app.state().store->lock()->checkpoint(); !written) {
    log_line("persist error: checkpoint: " + written.error());
  }
}

void persister_main(std::stop_token stop, Receiver<PersistRequest> requests, const Application& app,
                    const StopWait& wait, std::chrono::milliseconds quiet_time) {
  while (requests.recv(stop)) {
    if (!wait(stop, quiet_time)) return;
    while (requests.try_recv()) {
    }
    persist_now(app);
  }
}

}  // namespace quillon
