/*
 * Builds the engine for a new or opened session and swaps it in as the live one. Both entry points
 * save the outgoing session, do their store work, configure the engine and only then call
 * install_session, so a store failure returns while the old session is still live. Inside the swap
 * the session lock is taken first, and the store and id locks within it.
 */
#include "sessions/session_install.h"

#include <utility>

#include "engine_config/engine_config.h"
#include "persistence/persist.h"
#include "publishing/publish.h"

namespace quillon {
namespace {

// The user's settings, library entries and templates into `engine`; each lock taken alone.
void give_user_data(const Application& app, Engine& engine) {
  AppState& state = app.state();
  apply_settings_to_engine(*state.settings->lock(), engine);
  auto store = state.store->lock();
  engine.library = load_globals_into_engine(*store);
  engine.templates = load_templates_into_engine(*store);
}

}  // namespace

Status install_session(const Application& app, DocardOperations& docards, Engine engine, std::string id,
                       const InstallStoreStep& store_step) {
  AppState& state = app.state();
  {
    auto session = state.session->lock();
    // Copied, not moved: if the store step fails, the old engine stays live and still needs its
    // macros.
    engine.user_macros = session->user_macros;
    if (store_step) {
      auto store = state.store->lock();
      QUILLON_TRY(store_step(*store, engine));
    }
    *session = std::move(engine);
    *state.id->lock() = std::move(id);
    if (!state.hydration_decided.load()) {
      state.hydration_decided.store(true);
      // The store alone does not wake a thread blocked in wait() on this flag.
      state.hydration_decided.notify_all();
    }
  }
  state.boundary->lock()->reset();
  docards.supersede_docard(app);
  publish_doc(app);
  return ok_status();
}

Engine configured_engine(const Application& app) {
  Engine engine;
  give_user_data(app, engine);
  return engine;
}

Status start_fresh_session(const Application& app, DocardOperations& docards) {
  persist_outgoing_session(app);
  QUILLON_TRY_ASSIGN(std::string id, app.state().store->lock()->create_session(unix_seconds_now()));
  return install_session(app, docards, configured_engine(app), std::move(id));
}

Status switch_to_session(const Application& app, DocardOperations& docards, std::string_view id) {
  // Saved before the load, so opening the id that is already live reads back its latest words.
  persist_outgoing_session(app);
  QUILLON_TRY_ASSIGN(StoredSession stored, app.state().store->lock()->load_session(id));
  // The stored macros last only until install_session puts the live table in their place.
  Engine engine = Engine::restore(std::move(stored.tokens), std::move(stored.events), std::move(stored.macros));
  give_user_data(app, engine);
  return install_session(app, docards, std::move(engine), std::string(id));
}

}  // namespace quillon
