// The main window's session commands: list, start, open and delete sessions, and the details of one
// event for the provenance popover. Each answers the JSON text of its result or the error text the
// front end shows; `get_doc` is publishing/publish.h's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/application.h"
#include "docards/docard_operations.h"
#include "util/result.h"

namespace quillon {

// Whether `id` is one the store makes ("s-" and digits, optionally "-" and digits) or one of the two
// fixed sessions, "practice" and "captures". Any other text is refused before it reaches the store or
// later names a file.
bool is_session_id(std::string_view id);

// `new_session`: start_fresh_session.
Status new_session(const Application& app, DocardOperations& docards);

// `sessions_list`: [{id, created_at, preview, current}] newest first (equal times by id, greatest
// first); "practice" is never listed, `current` marks the live session. A store failure is its text.
Result<std::string> sessions_list(const Application& app);

// `open_session`: "not a session id: {id}" for an id is_session_id refuses; else switch_to_session.
Status open_session(const Application& app, DocardOperations& docards, std::string_view id);

// `delete_session`: the live session is first replaced by a new one (its failure deletes nothing);
// then the stored rows of `id` go, all or none (Store::delete_session). An id without rows deletes
// nothing and is no error.
Status delete_session(const Application& app, DocardOperations& docards, std::string_view id);

// `event_info`: the live session's event `seq` as {function, tier, scope, diff} for an op (diff: its
// language-model diff read as JSON, else null) and {function, tier: 2} for any other event, named by its
// kind ("Undo", "Marker", ...); "null" when there is no such event.
Result<std::string> event_info(const Application& app, std::uint64_t seq);

}  // namespace quillon
