/*
 * Checks the finish budget's arithmetic, the sending of decode requests and the readiness report
 * for both kinds of backend. Streaming cases set the shared take state by hand, and local ones use
 * a LocalListenBackend with pieces left out. A semaphore that starts at zero takes the place of
 * the sleeping take thread, so wake-ups can be counted.
 */
#include "listening/decoder_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <semaphore>

#include "deferred/deferred_engine.h"
#include "local_backend/local_backend.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// Both members refer to one StreamingTakeState: a test changes it through `take`, and the
// functions see it through `backend`. `take` has to stay declared first, because `backend` is
// initialised from it.
struct StreamingBackend {
  StreamingBackend() : take(std::make_shared<StreamingTakeState>()), backend{take} {}
  std::shared_ptr<StreamingTakeState> take;
  ListenBackend backend;
};

TEST(FinishBudget, StreamingTakeWaitsForTheSlowerOfCloudAndLocalPlusOneSecond) {
  struct Case {
    std::optional<milliseconds> budget;  // none: the take has not stored its own yet
    std::uint64_t samples;
    milliseconds expected;
  };
  // In the third row the unset budget is 900 ms: 4 x (900 + 250) = 4,600, plus 1,000 is 5,600. In
  // the last, 57,600 samples / 192 = 300, and 750 + 300 = 1,050 narrowly beats 4 x 250 = 1,000,
  // giving 2,050.
  const Case cases[] = {
      {milliseconds(400), 160'000, milliseconds(3'600)},     // cloud 2,600 beats local 1,583
      {milliseconds(400), 3'200'000, milliseconds(13'000)},  // local capped at 12,000
      {std::nullopt, 0, milliseconds(5'600)},                // B = 0.9 s: cloud 4,600
      {milliseconds(0), 0, milliseconds(2'000)},             // cloud 1,000 beats local 750
      {milliseconds(0), 192 * 300, milliseconds(2'050)},     // local 1,050 beats cloud 1,000
  };
  for (const Case& c : cases) {
    StreamingBackend streaming;
    if (c.budget) *streaming.take->budget.lock() = *c.budget;
    streaming.take->sample_counter.store(c.samples);
    EXPECT_EQ(arm_finish_budget(streaming.backend), c.expected) << c.samples << " samples";
    EXPECT_EQ(*streaming.take->budget.lock(), c.budget.value_or(milliseconds(900))) << "nothing changes";
  }
}

TEST(FinishBudget, LocalBackendWaitsTheFlushFallbackWhateverItHeard) {
  ListenBackend local{LocalListenBackend{}};
  EXPECT_EQ(arm_finish_budget(local), milliseconds(4'000));  // QUILLON_FLUSH_FALLBACK_MS is not set for tests
  EXPECT_EQ(flush_fallback(), milliseconds(4'000));
}

TEST(DecoderRequest, SendsTheIdAndWakesTheTakeEvenWithoutARequestChannel) {
  StreamingBackend streaming;
  auto waker = std::make_shared<std::counting_semaphore<>>(0);
  *streaming.take->waker.lock() = waker;

  send_decoder_request(streaming.backend, 7);  // empty slot: nothing to send to
  // One request must leave exactly one permit: the first acquire takes it, and the second would
  // succeed after a double wake-up.
  EXPECT_TRUE(waker->try_acquire());
  EXPECT_FALSE(waker->try_acquire());

  auto [sender, receiver] = make_channel<std::uint64_t>();
  streaming.take->worker_channel.lock()->emplace(std::move(sender));
  send_decoder_request(streaming.backend, 8);
  EXPECT_EQ(receiver.try_recv(), std::optional<std::uint64_t>(8));
  EXPECT_TRUE(waker->try_acquire());

  {
    // The receiver dies at the end of this scope while its sender stays in the slot, so the next
    // send meets a closed channel and not an empty slot.
    auto gone = std::move(receiver);  // the take thread ended
  }
  send_decoder_request(streaming.backend, 9);  // dropped quietly
  EXPECT_TRUE(waker->try_acquire());
}

TEST(DecoderRequest, ABackendWithoutThreadsTakesRequestsQuietly) {
  ListenBackend local{LocalListenBackend{}};
  // There is no result to compare; the test passes when the call returns although `threads` is
  // null.
  send_decoder_request(local, 3);
}

TEST(BackendProgress, TellsWhetherTheEngineIsReady) {
  auto [sender, receiver] = make_channel<EngineLoadResult>();
  auto deferred = std::make_shared<DeferredEngine>(std::move(receiver));
  // One object serves as engine and as readiness. Nothing has been sent on its channel, and
  // `sender` stays in scope to keep the channel open, so the load is still pending.
  ListenBackend local{LocalListenBackend{.engine = deferred, .readiness = deferred}};
  EXPECT_EQ(read_backend_progress(local).engine_ready, false);
  EXPECT_EQ(read_backend_progress(local).final_decode_outstanding, false);

  // A plain EngineReadiness answers ready by itself. Unlike a null pointer, it takes the path
  // through is_ready().
  ListenBackend warm{LocalListenBackend{.readiness = std::make_shared<const EngineReadiness>()}};
  EXPECT_TRUE(read_backend_progress(warm).engine_ready);

  StreamingBackend streaming;
  // The same pending engine now goes through the streaming branch, which has a readiness field of
  // its own.
  streaming.take->readiness = deferred;
  EXPECT_FALSE(read_backend_progress(streaming.backend).engine_ready);
}

}  // namespace
}  // namespace quillon
