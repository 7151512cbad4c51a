// Asking the running backend to decode everything heard so far, and how long to wait for its answer
// (FlushDone with the same id on the ingest channel) before finishing without it. Both run while the
// caller holds "backend lock".
#pragma once

#include <chrono>
#include <cstdint>

#include "state/app_state.h"

namespace quillon {

// Hands `request_id` to the backend's thread and wakes it at once. A backend whose request channel is
// closed, or whose thread has ended, drops the id quietly; the wake-up happens either way.
void send_decoder_request(ListenBackend& backend, std::uint64_t request_id);

// The finish wait: the local backend's flush fallback (QUILLON_FLUSH_FALLBACK_MS, read once, 4 s by
// default); for a streaming take the larger of the cloud part, 4 x (budget + 250 ms), and the local
// part, 750 ms + one twelfth of the audio heard (at most 11,250 ms), plus 1 s. Changes nothing.
std::chrono::milliseconds arm_finish_budget(const ListenBackend& backend);

// The local backend's flush fallback, read from the environment on the first call.
std::chrono::milliseconds flush_fallback();

// What the finish watchdog needs before it cuts a take: whether the backend's engine is ready, and
// whether a final decode is queued or running. Lock-free.
struct BackendProgress {
  bool engine_ready = true;
  bool final_decode_outstanding = false;
};
BackendProgress read_backend_progress(const ListenBackend& backend);

}  // namespace quillon
