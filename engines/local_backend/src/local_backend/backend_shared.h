// What the local backend's three threads share, and the seams through which tests observe and pace
// them (log, clock, counters).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <span>
#include <string_view>

#include "concurrency/named_mutex.h"
#include "local_backend/decode_counters.h"

namespace quillon {

using BackendLog = std::function<void(std::string_view line)>;
using BackendClock = std::function<std::chrono::steady_clock::time_point()>;
using WakeSemaphore = std::counting_semaphore<>;

struct BackendShared {
  std::atomic<bool> stop{false};
  // Partial results in a row that added nothing new; slows the partial requests down.
  std::atomic<std::uint32_t> unchanged_partials{0};
  // Moves at every utterance boundary, which makes partials still being decoded stale.
  std::atomic<std::uint64_t> utterance_sequence{0};
  std::atomic<bool> speculative_in_flight{false};
  // Finals and speculative decodes handed to `ql-finals` and not yet finished with; a final that
  // recognised words counts until the ingest thread is done with its batch.
  std::atomic<std::uint32_t> decodes_waiting{0};
  // The semaphore the audio thread waits on between passes; a decoder request or a stop releases it.
  NamedMutex<std::shared_ptr<WakeSemaphore>> waker{"waker slot"};

  // Wakes the audio thread if it waits.
  void wake() {
    std::shared_ptr<WakeSemaphore> semaphore = *waker.lock();
    if (semaphore) semaphore->release();
  }
};

struct BackendHooks {
  BackendLog log;                   // none: log_line
  BackendClock clock = [] { return std::chrono::steady_clock::now(); };
  LocalDecodeCounters* counters = &local_decode_counters();

  void write(std::string_view line) const;
};

// Whole milliseconds from `from` to `to` (0 when the clock went backwards).
std::uint64_t whole_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// Root mean square of `samples`; 0 for none.
float rms_of(std::span<const float> samples);

}  // namespace quillon
