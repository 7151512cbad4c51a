/*
 * Builds the shared application state from the values start-up hands over, and supplies the clock
 * reading used as its default start time. Each mutex gets its name from the `StateLock` table, so
 * the text shown for a poisoned lock matches that table.
 */
#include "state/app_state.h"

#include <chrono>
#include <utility>

namespace quillon {

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A negative count cast straight to unsigned would become a huge time, so it is cut to 0 first.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The by-value arguments are moved into their members. Mutexes given only a name start with a
// default value, for example an empty `backend` and a `setup` with phase "idle" and pct -1.
// Members are initialized in the order the header declares them, whatever the order here, so keep
// the two lists alike.
AppState::AppState(Engine session_engine, std::string session_id, Store opened_store, AppSettings live_settings,
                   std::uint64_t start_seconds)
    : session(make_shared_named<Engine>(lock_name(StateLock::Session), std::move(session_engine))),
      id(make_shared_named<std::string>(lock_name(StateLock::Id), std::move(session_id))),
      store(make_shared_named<Store>(lock_name(StateLock::Store), std::move(opened_store))),
      settings(make_shared_named<AppSettings>(lock_name(StateLock::Settings), std::move(live_settings))),
      backend(lock_name(StateLock::Backend)),
      decoder(lock_name(StateLock::Decoder)),
      partial(lock_name(StateLock::Partial)),
      listening(std::make_shared<std::atomic<bool>>(false)),
      boundary(make_shared_named<std::optional<std::uint64_t>>(lock_name(StateLock::Boundary))),
      pill_listening(std::make_shared<std::atomic<bool>>(false)),
      pill(make_shared_named<PillState>(lock_name(StateLock::Pill))),
      docard(make_shared_named<DocardSlot>(lock_name(StateLock::Docard))),
      last_doc(make_shared_named<LastDoc>(lock_name(StateLock::LastDoc))),
      persist_tx(lock_name(StateLock::PersistTx)),
      last_change(std::make_shared<std::atomic<std::uint64_t>>(start_seconds)),
      setup(make_shared_named<ModelSetupStatus>(lock_name(StateLock::Setup))),
      cap(make_shared_named<std::string>(lock_name(StateLock::Cap))),
      commit(make_shared_named<std::string>(lock_name(StateLock::Commit))),
      account(make_shared_named<AccountSlot>(lock_name(StateLock::Account))),
      regions(make_shared_named<RegionsState>(lock_name(StateLock::Regions))),
      main_window_shown(std::make_shared<std::atomic<bool>>(true)) {}

}  // namespace quillon
