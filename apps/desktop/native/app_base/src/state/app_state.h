// The one shared state of the running application, built once by start-up and kept until the process
// ends. Every member that can change sits behind its own named mutex; four members are lock-free
// atomics (`listening`, `pill_listening`, `main_window_shown`, `last_change`), read and written with
// plain loads and stores that order no other data.
//
// Lock rules for every user:
//   1. take locks one at a time where possible: copy out, release, then take the next;
//   2. "id lock" is always innermost;
//   3. the only pairs held together, outer before inner: "session lock" > "store lock",
//      "session lock" > "last_doc lock", "session lock" > "id lock";
//   4. "cap lock" is released before "store lock" is taken;
//   5. window events are emitted after every lock is released;
//   6. a failure while a mutex is held poisons it; taking it later stops the program with its text.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "concurrency/channel.h"
#include "publishing/doc_state.h"
#include "records/settings_json.h"
#include "state/later_members.h"
#include "concurrency/named_mutex.h"
#include "store/store.h"

namespace quillon {

// The speech-model preparation status shown to the front end; pct -1 means unknown.
struct ModelSetupStatus {
  std::string phase = "idle";
  std::string tier = "dictation";
  std::int32_t pct = -1;
  std::string detail;
};

// Unix time in whole seconds; 0 when the clock reads before 1970.
std::uint64_t unix_seconds_now();

// The named locks of the application state; a poisoned one stops the program with its text.
enum class StateLock : std::uint8_t {
  Session, Id, Store, Settings, Backend, Decoder, Partial, Boundary, Pill, Docard, LastDoc, PersistTx, Setup,
  Cap, Commit, Account, Regions,
  Count
};
inline constexpr std::string_view kStateLockNames[] = {
    "session lock", "id lock",     "store lock",     "settings lock",   "backend lock", "decoder lock",
    "partial lock", "boundary lock", "pill lock",    "docard lock",     "last_doc lock", "persist tx lock",
    "setup lock",   "cap lock",    "commit lock",    "account lock",    "regions lock"};
static_assert(std::size(kStateLockNames) == static_cast<std::size_t>(StateLock::Count),
              "every state lock has exactly one name");

inline std::string lock_name(StateLock lock) { return std::string(kStateLockNames[static_cast<std::size_t>(lock)]); }

// The empty message sent to the persister thread.
struct PersistRequest {};
using PersistSender = Sender<PersistRequest>;

struct AppState {
  // `start_seconds` is the Unix time at start-up (the start value of `last_change`).
  AppState(Engine session_engine, std::string session_id, Store opened_store, AppSettings live_settings,
           std::uint64_t start_seconds = unix_seconds_now());
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Shared<Engine> session;                                                   // "session lock"
  Shared<std::string> id;                                                   // "id lock"
  Shared<Store> store;                                                      // "store lock"
  Shared<AppSettings> settings;                                             // "settings lock"
  NamedMutex<std::optional<ListenBackend>> backend;                         // "backend lock"
  NamedMutex<std::optional<LoadedDecoder>> decoder;                         // "decoder lock"
  NamedMutex<std::optional<std::shared_ptr<SpeechEngine>>> partial;         // "partial lock"
  std::shared_ptr<std::atomic<bool>> listening;                             // false
  Shared<std::optional<std::uint64_t>> boundary;                            // "boundary lock"
  std::shared_ptr<std::atomic<bool>> pill_listening;                        // false
  Shared<PillState> pill;                                                   // "pill lock"
  Shared<DocardSlot> docard;                                                // "docard lock"
  Shared<LastDoc> last_doc;                                                 // "last_doc lock"
  NamedMutex<std::optional<PersistSender>> persist_tx;                      // "persist tx lock"
  std::shared_ptr<std::atomic<std::uint64_t>> last_change;                  // start-up time
  Shared<ModelSetupStatus> setup;                                           // "setup lock"
  Shared<std::string> cap;                                                  // "cap lock"
  Shared<std::string> commit;                                               // "commit lock"
  Shared<AccountSlot> account;                                              // "account lock"
  Shared<RegionsState> regions;                                             // "regions lock"
  std::shared_ptr<std::atomic<bool>> main_window_shown;                     // true

  // Whether the stored rows of the current session may be written. False from start-up until the
  // hydration thread has either restored the stored session or moved the live engine to a new session
  // id; saves wait for it so that words spoken early never overwrite or mix with the stored session.
  // Changed only while "session lock" is held, and notified: a thread may wait for it with wait(false).
  std::atomic<bool> hydration_decided{false};
  // A save was held back while hydration had not decided; hydration asks for it again.
  std::atomic<bool> save_held{false};

  // Texts the captures archive could not write yet (a full disk), oldest first; the next archive
  // call and the next successful session save write them. Used only while "store lock" is held.
  std::deque<std::string> captures_backlog;
  // How many texts wait there; read without a lock to skip a retry when there is nothing to write.
  std::atomic<std::size_t> captures_waiting{0};
  // The user has been told that the disk is full; cleared by the next write that goes through.
  std::atomic<bool> disk_full_shown{false};

  // The live session id from before the tutorial's practice session replaced it, opened again when the
  // tutorial is left. Used only while "session lock" is held.
  std::optional<std::string> id_before_practice;
};

}  // namespace quillon
