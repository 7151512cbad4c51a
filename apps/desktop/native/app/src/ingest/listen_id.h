// The listening id: which backend's items are current. The ingest thread of a backend keeps the id it
// was started with; the pill reads the current one to tell its own take from a stale one.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

using ListenId = std::uint64_t;

// The process-wide ListenId. Moved on by every ingest thread start, by a stop of listening and by an
// aborted paragraph post; a thread whose own id is no longer current is stale.
std::atomic<ListenId>& listen_id();

}  // namespace quillon
