/*
 * Reads the stored session and puts it in place of the live engine, unless that engine is already
 * in use or the matter was settled in the meantime. Loading and rebuilding run without the session
 * lock, so dictation can go on; the choice is then made under that lock, after the id, the stop
 * request and the flag have been checked again. A save held back until then is asked for once more
 * at the end.
 */
#include "hydration/hydrate.h"

#include <cstdint>
#include <utility>

#include "clock/stamps.h"
#include "engine_config/engine_config.h"
#include "logging/log_line.h"
#include "persistence/persist.h"
#include "publishing/publish.h"

namespace quillon {
namespace {

// Marks hydration decided and asks again for a save that was held back meanwhile.
void finish_undecided(const Application& app, bool move_away, std::string_view why) {
  AppState& state = app.state();
  {
    auto session = state.session->lock();
    // Read under the session lock, under which hydrate_session also decides, so that the check and
    // the decision cannot be split by the other.
    if (state.hydration_decided.load()) return;
    if (move_away) {
      // When the move fails, this returns before `save_held` is cleared, so the held save is not
      // released from here.
      if (!move_live_session_to_new_id(app, why)) return;
    } else {
      state.hydration_decided.store(true);
      // Storing the flag does not wake a thread blocked in the atomic's wait; this call does.
      state.hydration_decided.notify_all();
    }
  }
  // The exchange reads and clears the flag in one step, so one held save leads to one request. The
  // session lock has been released by now.
  if (state.save_held.exchange(false)) request_persist(app);
}

}  // namespace

void hydrate_session(const Application& app, std::stop_token stop) {
  AppState& state = app.state();
  // A copy, compared with the current id after the load to notice a session switch.
  const std::string id = *state.id->lock();
  const auto started = std::chrono::steady_clock::now();

  Result<StoredSession> loaded = state.store->lock()->load_session(id);
  if (stop.stop_requested()) return;
  if (!loaded) {
    log_line("hydrate: load failed: " + loaded.error());
    // Later saves under this id could overwrite rows that were only unreadable for now.
    finish_undecided(app, /*move_away=*/true, "the stored session could not be read");
    return;
  }
  StoredSession stored = std::move(loaded).value();
  if (stored.tokens.empty() && stored.events.empty()) {
    finish_undecided(app, /*move_away=*/false, "");
    return;
  }

  Engine restored = Engine::restore(std::move(stored.tokens), std::move(stored.events), std::move(stored.macros));
  const AppSettings settings = *state.settings->lock();
  apply_settings_to_engine(settings, restored);
  {
    // One lock covers both reads, so the two maps belong to the same state of the store. It is
    // released before the session lock is taken.
    auto store = state.store->lock();
    restored.library = load_globals_into_engine(*store);
    restored.templates = load_templates_into_engine(*store);
  }
  if (stop.stop_requested()) return;

  bool replaced = false;
  {
    auto session = state.session->lock();
    const bool same_id = *state.id->lock() == id;
    if (stop.stop_requested() || state.hydration_decided.load() || !same_id) {
      // The exit save or a session switch has already decided what the live engine is.
    } else if (engine_in_use(*session)) {
      log_line("hydrate: session already in use — restore skipped");
      move_live_session_to_new_id(app, "words spoken before the stored session was read");
    } else {
      *session = std::move(restored);
      state.hydration_decided.store(true);
      state.hydration_decided.notify_all();
      replaced = true;
    }
  }
  if (replaced) {
    log_line("hydrate: session restored in " + format_duration(std::chrono::steady_clock::now() - started));
    if (!stop.stop_requested()) publish_doc(app);
  }
  if (stop.stop_requested()) return;
  if (state.save_held.exchange(false)) request_persist(app);
}

}  // namespace quillon
