/*
 * Checks what DeferredEngine answers before, during and after the load, with a RecordingEngine
 * standing in as the loaded engine. Each test starts from a `Loading` and plays the preparing
 * thread itself: it sends a result, withholds it, or drops one end of the channel.
 */
#include "deferred/deferred_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "local_backend_testing/recording_engine.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::RecordingEngine;

const std::vector<float> kSamples(1600, 0.0f);

// Keeps both ends of the channel together. The sender sits in an optional so that a test can end
// the channel without a result by resetting it.
struct Loading {
  explicit Loading(std::chrono::milliseconds wait = DeferredEngine::kLoadWait) {
    auto [tx, rx] = make_channel<EngineLoadResult>();
    sender.emplace(std::move(tx));
    engine = std::make_shared<DeferredEngine>(std::move(rx), wait);
  }
  std::optional<Sender<EngineLoadResult>> sender;
  std::shared_ptr<DeferredEngine> engine;
};

std::shared_ptr<RecordingEngine> engine_saying(const std::string& word, int times = 1) {
  auto real = std::make_shared<RecordingEngine>();
  for (int i = 0; i < times; ++i) real->script_words(std::vector<SttWord>{{word, 10, 20, 0.9f}});
  real->script_text(std::string("partial"));
  return real;
}

TEST(DeferredEngine, WhileLoadingPartialsAreEmptyAndTheFinalDecodeWaitsThenEveryCallForwards) {
  Loading loading;
  auto real = engine_saying("hello");
  std::optional<Result<std::vector<SttWord>>> final_words;
  // Nothing has been sent yet, so the checks below hold whether this thread is already waiting
  // inside `transcribe` or has not started.
  std::thread finals([&] { final_words = loading.engine->transcribe(kSamples, std::string("p"), 5000); });

  EXPECT_FALSE(loading.engine->is_ready());
  EXPECT_EQ(loading.engine->transcribe_text(kSamples, std::nullopt).value(), "");
  EXPECT_FALSE(loading.engine->is_local());
  EXPECT_EQ(loading.engine->take_fallback_notice(), std::nullopt);
  loading.engine->probe();
  loading.engine->warm();
  EXPECT_TRUE(real->calls().empty());

  ASSERT_TRUE(loading.sender->send(SharedSpeechEngine(real)));
  finals.join();
  ASSERT_TRUE(final_words->ok()) << final_words->error();
  EXPECT_EQ(final_words->value(), (std::vector<SttWord>{{"hello", 10, 20, 0.9f}}));
  EXPECT_TRUE(loading.engine->is_ready());
  EXPECT_TRUE(loading.engine->is_local());
  EXPECT_EQ(loading.engine->transcribe_text(kSamples, std::nullopt).value(), "partial");
  // The two are the final decode and the partial made after the load; the partial asked for while
  // loading was answered on the spot and is not replayed.
  ASSERT_EQ(real->calls().size(), 2u);
  EXPECT_EQ(real->calls()[0].prompt, std::optional<std::string>("p"));
  EXPECT_EQ(real->calls()[0].offset_ms, 5000u);
  EXPECT_EQ(real->calls()[0].samples, kSamples.size());
}

// The error is sent before the first call, so that call receives it without waiting. The second
// call finds the receiver gone and must answer from the stored result.
TEST(DeferredEngine, AFailedLoadFailsEveryFinalDecodeWithItsTextAndPartialsStayEmpty) {
  const std::string consent = "cloud engine needs one-time consent (Settings → model)";
  Loading loading;
  ASSERT_TRUE(loading.sender->send(make_error(consent)));
  for (int call = 0; call < 2; ++call) {
    const Result<std::vector<SttWord>> words = loading.engine->transcribe(kSamples, std::nullopt, 0);
    ASSERT_FALSE(words.ok());
    EXPECT_EQ(words.error(), consent);
  }
  EXPECT_TRUE(loading.engine->is_ready());
  EXPECT_FALSE(loading.engine->is_local());
  EXPECT_EQ(loading.engine->transcribe_text(kSamples, std::nullopt).value(), "");
  EXPECT_EQ(loading.engine->take_fallback_notice(), std::nullopt);
}

// Whichever thread takes the lock first receives the single result. The other one either finds it
// stored after getting the lock or never needs the lock, and both forward to the same engine.
TEST(DeferredEngine, TwoFinalDecodesWhileLoadingBothGetTheLoadedEnginesWords) {
  Loading loading;
  auto real = engine_saying("both", 2);
  std::vector<Result<std::vector<SttWord>>> answers(2, std::vector<SttWord>{});
  std::vector<std::thread> decoders;
  for (std::size_t i = 0; i < 2; ++i)
    decoders.emplace_back([&, i] { answers[i] = loading.engine->transcribe(kSamples, std::nullopt, 0); });
  ASSERT_TRUE(loading.sender->send(SharedSpeechEngine(real)));
  for (std::thread& decoder : decoders) decoder.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), (std::vector<SttWord>{{"both", 10, 20, 0.9f}}));
  }
}

TEST(DeferredEngine, AWaitThatRunsOutIsStillWarmingAndTheNextCallWaitsAgain) {
  // With a wait of 0 ms the deadline is already reached when the receive starts, so the first call
  // gives up. The later call has the same zero wait but finds the result queued.
  Loading loading(0ms);
  const Result<std::vector<SttWord>> early = loading.engine->transcribe(kSamples, std::nullopt, 0);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), kEngineStillWarming);
  EXPECT_FALSE(loading.engine->is_ready());

  ASSERT_TRUE(loading.sender->send(SharedSpeechEngine(engine_saying("late"))));
  const Result<std::vector<SttWord>> later = loading.engine->transcribe(kSamples, std::nullopt, 0);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later.value().at(0).text, "late");
}

TEST(DeferredEngine, ALoaderThatEndsWithoutAResultLeavesEveryCallStillWarmingAtOnce) {
  Loading loading;  // the full wait: the ended channel must answer without it
  // Resetting the sender closes the channel. The engine stores nothing in that case, so the second
  // call goes through the receive again and gets the same answer.
  loading.sender.reset();
  for (int call = 0; call < 2; ++call) {
    const Result<std::vector<SttWord>> words = loading.engine->transcribe(kSamples, std::nullopt, 0);
    ASSERT_FALSE(words.ok());
    EXPECT_EQ(words.error(), kEngineStillWarming);
  }
  EXPECT_FALSE(loading.engine->is_ready());
}

TEST(DeferredEngine, ALoaderWhoseEngineWasDroppedFindsItsSendRefused) {
  Loading loading;
  // This was the last reference to the engine, so its receiver goes with it and the send has
  // nobody to reach.
  loading.engine.reset();
  EXPECT_FALSE(loading.sender->send(SharedSpeechEngine(engine_saying("unheard"))));
}

}  // namespace
}  // namespace quillon
