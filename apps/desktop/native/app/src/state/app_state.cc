/*
 * Builds the shared application state from the opened store, the loaded settings and the session's
 * engine, and reads the clock used for its start time. Everything else starts empty or off, except
 * the main window, which counts as shown.
 */
#include "state/app_state.h"

#include <chrono>
#include <utility>

namespace quillon {

// A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value; -5
// becomes 0 instead.
std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Members made with a shared pointer can be handed out alone and still refer to the same value.
// The lock names appear in the message when a poisoned lock stops the program.
AppState::AppState(Engine session_engine, std::string session_id, Store opened_store, AppSettings live_settings,
                   std::uint64_t start_seconds)
    : session(make_shared_named<Engine>("session lock", std::move(session_engine))),
      id(make_shared_named<std::string>("id lock", std::move(session_id))),
      store(make_shared_named<Store>("store lock", std::move(opened_store))),
      settings(make_shared_named<AppSettings>("settings lock", std::move(live_settings))),
      backend("backend lock"),
      decoder("decoder lock"),
      partial("partial lock"),
      listening(std::make_shared<std::atomic<bool>>(false)),
      boundary(make_shared_named<std::optional<std::uint64_t>>("boundary lock")),
      pill_listening(std::make_shared<std::atomic<bool>>(false)),
      pill(make_shared_named<PillState>("pill lock")),
      docard(make_shared_named<DocardSlot>("docard lock")),
      last_doc(make_shared_named<LastDoc>("last_doc lock")),
      persist_tx("persist tx lock"),
      last_change(std::make_shared<std::atomic<std::uint64_t>>(start_seconds)),
      setup(make_shared_named<ModelSetupStatus>("setup lock")),
      cap(make_shared_named<std::string>("cap lock")),
      commit(make_shared_named<std::string>("commit lock")),
      account(make_shared_named<AccountSlot>("account lock")),
      regions(make_shared_named<RegionsState>("regions lock")),
      main_window_shown(std::make_shared<std::atomic<bool>>(true)) {}

}  // namespace quillon
