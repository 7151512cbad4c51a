#include "engine_config/reload.h"

#include <utility>

#include "engine_config/engine_config.h"

namespace quillon {
namespace {

// Reads one map from the store and installs it in the live session's engine and, during a pill take,
// in the pill's engine. The three locks are taken one after another, never two at once.
template <typename Load, typename Member>
void reload_into_engines(const Application& app, Load load, Member member) {
  AppState& state = app.state();
  auto map = load(*state.store->lock());
  (*state.session->lock()).*member = map;
  auto pill = state.pill->lock();
  if (pill->take && pill->take->engine) (*pill->take->engine).*member = std::move(map);
}

}  // namespace

void reload_library_into_engines(const Application& app) {
  reload_into_engines(app, load_globals_into_engine, &Engine::library);
}

void reload_templates(const Application& app) {
  reload_into_engines(app, load_templates_into_engine, &Engine::templates);
}

}  // namespace quillon
