// The process-wide FlushId counter. Summons and finish requests both draw from it, so an answer to a
// decoder request can never be mistaken for the answer to another one.
#pragma once

#include <atomic>

#include "pill_state/pill_state.h"

namespace quillon {

// The next FlushId: 1 for the first, then one more for each. Safe from any thread.
inline FlushId next_flush_id() {
  static std::atomic<FlushId> last{0};
  return last.fetch_add(1) + 1;
}

}  // namespace quillon
