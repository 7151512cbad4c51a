#include "persistence/persist.h"

#include <string>
#include <utility>

#include "app/app_error.h"
#include "captures/captures.h"
#include "logging/log_line.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

enum class Undecided { Hold, MoveAway };

// Saves the live engine under the current id. Held back (or, at exit, moved to a new id) while
// hydration has not decided whether the stored rows of the current id are restored. The error of a
// save that was tried and failed.
Status save_live_session(const Application& app, Undecided undecided) {
  AppState& state = app.state();
  auto session = state.session->lock();
  if (!state.hydration_decided.load()) {
    if (!engine_in_use(*session)) return ok_status();  // nothing to lose, nothing to write yet
    if (undecided == Undecided::Hold) {
      state.save_held.store(true);
      return ok_status();
    }
    if (!move_live_session_to_new_id(app, "words spoken before the stored session was read")) return ok_status();
  }
  // The id is read under "session lock" so that a move to a new id cannot slip in between.
  std::string id = *state.id->lock();
  auto store = state.store->lock();
  Status saved = store->save_session(id, *session);
  if (!saved) log_line("persist error: " + saved.error());
  return saved;
}

// With every lock released: a full disk is shown; a save that went through writes what the captures
// archive could not.
void after_save(const Application& app, const Status& saved) {
  if (!saved) {
    if (is_disk_full_error(saved.error())) report_disk_full(app);
    return;
  }
  disk_space_returned(app);
  if (app.state().captures_waiting.load() > 0) retry_captures_backlog(app);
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

void persist_now(const Application& app) { after_save(app, save_live_session(app, Undecided::Hold)); }

void persist_outgoing_session(const Application& app) { after_save(app, save_live_session(app, Undecided::MoveAway)); }

void persist_before_exit(const Application& app) {
  persist_outgoing_session(app);
  checkpoint_store(app);
}

bool is_disk_full_error(std::string_view error) {
  // SQLite's SQLITE_FULL, and the system's ENOSPC.
  return error.find("disk is full") != std::string_view::npos ||
         error.find("No space left on device") != std::string_view::npos;
}

void report_disk_full(const Application& app) {
  AppState& state = app.state();
  if (state.disk_full_shown.exchange(true)) return;
  (void)emit_app_error(app, kDiskFullMessage);
  if (state.pill->lock()->phase == PillPhase::Idle) return;
  JsonWriter w;
  w.begin_object().key("kind").string_value("error").key("message").string_value(kDiskFullPillMessage).end_object();
  (void)app.windows().emit_all("pill", w.take());
}

void disk_space_returned(const Application& app) { app.state().disk_full_shown.store(false); }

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
