// How the local decoders did during the current take, read by the dictation report. Zeroed when a
// local backend starts.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

struct LocalDecodeCounters {
  std::atomic<std::uint64_t> speculative_decodes{0};  // early decodes started by the audio thread
  std::atomic<std::uint64_t> speculative_reused{0};   // finals answered by an early decode
  std::atomic<std::uint64_t> last_final_decode_ms{0};

  void reset() {
    speculative_decodes.store(0);
    speculative_reused.store(0);
    last_final_decode_ms.store(0);
  }
};

// The program's counters.
LocalDecodeCounters& local_decode_counters();

}  // namespace quillon
