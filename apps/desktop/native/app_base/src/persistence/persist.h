// Saving the live session. Code that changes the live engine calls request_persist, which returns at
// once: the persister thread waits for a quiet time so that a burst of changes becomes one save. Code
// that needs the data on disk before it goes on (exit, opening another session, installing an update)
// calls persist_now.
//
// Until hydration has decided what the current session id holds (see hydrate.h), saves of a live
// engine that already has words are held back; hydration asks for them again once it has decided.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "app/application.h"
#include "concurrency/channel.h"
#include "concurrency/worker.h"

namespace quillon {

inline constexpr std::chrono::milliseconds kPersistQuietTime{400};

// Whether an engine holds anything a save would write besides the macros: a token or an event.
inline bool engine_in_use(const Engine& engine) { return !engine.tokens.empty() || !engine.events.empty(); }

// Stamps the time of the change and hands a save request to the persister; before the setup step has
// installed the persist channel, and once shutdown has begun, saves at once on the calling thread.
void request_persist(const Application& app);

// Saves the live session on the calling thread; a failure is logged as "persist error: {text}", and a
// full disk is shown to the user (report_disk_full). After a save that went through, texts the
// captures archive could not write are written.
void persist_now(const Application& app);

// Whether a store error says that the disk, or the database, is full.
bool is_disk_full_error(std::string_view error);

inline constexpr std::string_view kDiskFullMessage =
    "the disk is full \u2014 Quillon cannot save your session or its captures until space is freed; "
    "dictation still inserts";
inline constexpr std::string_view kDiskFullPillMessage = "disk full \u2014 free some space; your words still insert";

// Shows a full disk once per outage: event "app_error" to every window, and the pill's error while a
// take is under way. Logs nothing (the failing write did).
void report_disk_full(const Application& app);

// A write went through: a later full disk is shown again.
void disk_space_returned(const Application& app);

// The save before the live session is replaced: like persist_now, but when hydration has not decided
// yet and the live engine holds words, it moves them to a new session id first so they are saved
// without touching the stored rows (a held save would lose them with the outgoing engine).
void persist_outgoing_session(const Application& app);

// The exit save: persist_outgoing_session, then checkpoint_store.
void persist_before_exit(const Application& app);

// Copies the WAL into the database file (Store::checkpoint), so the file alone holds every save even
// when the process then ends without closing the store (a relaunch, a hard exit). A failure is logged
// as "persist error: checkpoint: {text}".
void checkpoint_store(const Application& app);

// Body of the thread "persister": waits for a request, lets `quiet_time` pass (through `wait`), drops
// the requests that came meanwhile and saves once. Returns when every sender is gone or stop is
// requested; a stop during the quiet time skips that save (the exit save writes the session).
void persister_main(std::stop_token stop, Receiver<PersistRequest> requests, const Application& app,
                    const StopWait& wait = wait_unless_stopped, std::chrono::milliseconds quiet_time = kPersistQuietTime);

// Caller holds "session lock". Gives the live engine a new session id ("s-{now}", with a suffix when
// taken), creates its row and marks hydration decided; the stored rows of the previous id stay as they
// are. When the row cannot be made, logs "session: no new session for {why}: {error}", keeps the old id
// and leaves hydration undecided (saves stay held), and returns false.
bool move_live_session_to_new_id(const Application& app, std::string_view why);

}  // namespace quillon
