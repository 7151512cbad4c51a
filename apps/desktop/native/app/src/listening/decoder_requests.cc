/*
 * Sends decode requests, sizes the finish wait and reports progress for the two kinds of listening
 * backend. A local backend is reached through its `threads` object, a streaming take through
 * shared state with separately locked fields and an atomic sample counter. Pieces that may be
 * absent, such as the threads, the channel, the waker and the readiness, are tested before use.
 */
#include "listening/decoder_requests.h"

#include <algorithm>
#include <variant>

#include "listening/millis_variable.h"
#include "local_backend/local_backend.h"

namespace quillon {
namespace {

// Merges the lambdas into one callable with an overload for each backend type; std::visit does not
// compile if an alternative has no branch.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

void send_decoder_request(ListenBackend& backend, std::uint64_t request_id) {
  std::visit(Overloaded{
                 [&](LocalListenBackend& local) {
                   if (local.threads) local.threads->send_decoder_request(request_id);
                 },
                 [&](std::shared_ptr<StreamingTakeState>& take) {
                   {
                     auto slot = take->worker_channel.lock();
                     if (*slot) (void)(*slot)->send(request_id);
                   }
                   // The pointer is copied under the lock and released after it, so the semaphore
                   // outlives the call even if the slot is cleared meanwhile. Waking comes after
                   // the send, so the woken thread can find the id.
                   std::shared_ptr<std::counting_semaphore<>> waker = *take->waker.lock();
                   if (waker) waker->release();
                 },
             },
             backend.value);
}

std::chrono::milliseconds flush_fallback() {
  static const std::chrono::milliseconds fallback{millis_variable(kFlushFallbackVariable, kDefaultFlushFallbackMs)};
  return fallback;
}

std::chrono::milliseconds arm_finish_budget(const ListenBackend& backend) {
  using std::chrono::milliseconds;
  if (std::holds_alternative<LocalListenBackend>(backend.value)) return flush_fallback();
  StreamingTakeState& take = *std::get<std::shared_ptr<StreamingTakeState>>(backend.value);
  const milliseconds budget = *take.budget.lock();
  const std::uint64_t samples = take.sample_counter.load();
  const milliseconds cloud_part = 4 * (budget + milliseconds(250));
  // Every 192 samples add 1 ms: 160,000 samples give 833, so 1,583 in all. The cap is reached at
  // 2,160,000 samples and applied before the cast, so a huge count cannot overflow the signed
  // type.
  const milliseconds local_part =
      milliseconds(750) + milliseconds(static_cast<milliseconds::rep>(std::min<std::uint64_t>(samples / 192, 11'250)));
  return std::max(cloud_part, local_part) + milliseconds(1000);
}

BackendProgress read_backend_progress(const ListenBackend& backend) {
  return std::visit(Overloaded{
                        [](const LocalListenBackend& local) {
                          // A missing readiness object counts as ready, and missing threads mean
                          // that no final decode is outstanding.
                          return BackendProgress{
                              .engine_ready = !local.readiness || local.readiness->is_ready(),
                              .final_decode_outstanding = local.threads && local.threads->final_decode_outstanding()};
                        },
                        [](const std::shared_ptr<StreamingTakeState>& take) {
                          return BackendProgress{.engine_ready = !take->readiness || take->readiness->is_ready(),
                                                 .final_decode_outstanding = false};
                        },
                    },
                    backend.value);
}

}  // namespace quillon
