// Replacing the live session. Every session change (a new session, an opened one, the tutorial's
// practice session) ends in install_session, which keeps the live engine and its id one pair for the
// save: the saver reads the id while it holds "session lock", and the install swaps both in one hold of
// that lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "docards/docard_operations.h"
#include "engine/engine.h"
#include "util/result.h"

namespace quillon {

// Store work that must happen together with the swap: it runs under "session lock" with "store lock"
// inside it and sees the engine about to go live (already holding the live macro table). A failure
// stops the change before anything is touched; its text is the answer.
using InstallStoreStep = std::function<Status(Store& store, const Engine& incoming)>;

// Makes `engine` the live session `id`. In one hold of "session lock": the engine takes the live
// engine's macro table (the macros are shared by every session, and a save of an engine without them
// would delete them from the store), `store_step` runs when given, the engine and the id are swapped,
// and a start-up restore not yet decided is marked decided (the stored rows of the outgoing id stay as
// they are). Then the pending utterance boundary is cleared, an open do card is superseded and the new
// document is published. Does not save the outgoing session.
Status install_session(const Application& app, DocardOperations& docards, Engine engine, std::string id,
                       const InstallStoreStep& store_step = {});

// A new engine with the user's settings, library entries and templates; each lock taken alone.
Engine configured_engine(const Application& app);

// The outgoing session is saved (persist_outgoing_session), a new session row is made
// (Store::create_session: "s-{seconds}", with a suffix when that id is taken) and a configured, empty
// engine goes live under it. A store failure is the answer; nothing else has changed then.
Status start_fresh_session(const Application& app, DocardOperations& docards);

// The outgoing session is saved, the session `id` is read from the store and goes live. An id without
// stored rows opens empty; no sessions row is made for it. A store failure is the answer; the live
// session is unchanged then.
Status switch_to_session(const Application& app, DocardOperations& docards, std::string_view id);

}  // namespace quillon
