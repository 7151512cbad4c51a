// The three threads together over the capture service's own thread and the fake microphone.
#include "local_backend/local_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "local_backend_testing/backend_rig.h"
#include "local_backend_testing/recording_engine.h"

namespace quillon {
namespace {

using test::FakeAudioInput;
using test::RecordingEngine;
using test::timed_words;
using ::testing::ElementsAre;

constexpr std::size_t kVadFrame = VadSegmenter::kFrameSamples;

struct BackendRig {
  BackendRig() {
    service = test::start_quiet_capture(mic, telemetry);
  }
  ~BackendRig() {
    backend.reset();
    service.reset();
  }

  void start(bool trace = false) {
    auto [sender, receiver] = make_channel<IngestItem>();
    ingest.emplace(std::move(receiver));
    LocalBackendConfig config;
    config.engine = engine;
    config.readiness = readiness;
    config.is_local = true;
    config.trace = trace;
    config.capture = service->client();
    config.hooks.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      logs.emplace_back(line);
    };
    config.hooks.counters = &counters;
    config.hooks.min_rms = 0.005f;
    config.hooks.segmenter = test::audible_segmenter;
    config.hooks.wait = turns.wait();
    backend = LocalBackend::start(std::move(config), std::move(sender));
    turns.wait_for(1);  // attached
  }

  // `count` frames of a sine of `amplitude`, read by the audio thread before this returns.
  void frames(std::size_t count, double amplitude) {
    std::vector<double> samples(count * kVadFrame);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * std::sin(0.2 * static_cast<double>(i));
    mic.deliver(samples);
    turns.wait_for_a_whole_turn();
  }

  // The next item that is neither a level reading nor live partial text.
  IngestItem next() {
    for (;;) {
      std::optional<IngestItem> item = ingest->recv();
      if (!item) {
        ADD_FAILURE() << "the ingest channel ended";
        return IngestItem{IngestItem::Failed{"ended"}};
      }
      if (!std::holds_alternative<IngestItem::Level>(item->value) &&
          !std::holds_alternative<IngestItem::Partial>(item->value)) {
        return std::move(*item);
      }
    }
  }

  FakeAudioInput mic{InputConfig{16000, 1, SampleFormat::F32}};
  CaptureTelemetry telemetry;
  std::unique_ptr<CaptureService> service;
  test::TurnCounter turns;
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<test::SwitchedReadiness> readiness = std::make_shared<test::SwitchedReadiness>(true);
  LocalDecodeCounters counters;
  std::mutex log_mutex;
  std::vector<std::string> logs;
  std::optional<Receiver<IngestItem>> ingest;
  std::unique_ptr<LocalBackend> backend;
};

TEST(LocalBackendTest, AFlushBehindALoadingEngineLandsOnceItIsReady) {
  BackendRig rig;
  rig.readiness->set(false);
  rig.engine->hold();  // a deferred engine's decode waits for the load
  rig.engine->script_words(timed_words({"still", "here"}));
  rig.start();
  rig.frames(5, 0.0);
  rig.frames(6, 0.3);
  rig.backend->send_decoder_request(7);
  EXPECT_EQ(rig.next(), (IngestItem{IngestItem::FlushPending{std::string(kWarmingFlushNote), 7}}));
  rig.engine->wait_for_decodes(1);
  EXPECT_TRUE(rig.backend->final_decode_outstanding());

  rig.readiness->set(true);
  rig.engine->release();
  EXPECT_EQ(rig.next(), (IngestItem{IngestItem::Words{std::nullopt, timed_words({"still", "here"})}}));
  EXPECT_EQ(rig.next(), (IngestItem{IngestItem::Boundary{352}}));
  EXPECT_EQ(rig.next(), (IngestItem{IngestItem::FlushDone{{FlushOutcome::Landed{}}, 7}}));
  EXPECT_FALSE(rig.backend->final_decode_outstanding());

  // Still loading, but nothing waits to be decoded: the flush is answered at once.
  rig.readiness->set(false);
  rig.backend->send_decoder_request(8);
  EXPECT_EQ(rig.next(), (IngestItem{IngestItem::FlushDone{{FlushOutcome::Empty{}}, 8}}));
}

TEST(LocalBackendTest, StopEndsEveryThreadAndDetaches) {
  BackendRig rig;
  rig.start(/*trace=*/true);
  rig.frames(5, 0.0);
  rig.frames(6, 0.3);
  rig.backend->stop();
  // Requests after the stop go nowhere.
  rig.backend->send_decoder_request(1);
  reap_backend(rig.backend->take_decode_threads(), rig.backend->trace(), [&](std::string_view line) {
    std::lock_guard lock(rig.log_mutex);
    rig.logs.emplace_back(line);
  });
  {
    std::lock_guard lock(rig.log_mutex);
    EXPECT_EQ(rig.logs.back(), "trace: backend fully quiesced (partials+finals reaped)");
  }
  // Every sender is gone with its thread; nothing was answered after the stop.
  while (std::optional<IngestItem> item = rig.ingest->recv()) {
    if (std::holds_alternative<IngestItem::FlushDone>(item->value)) ADD_FAILURE() << "flush answered after stop";
  }
  EXPECT_TRUE(rig.ingest->ended());
  // The microphone went back to the capture service: a new subscriber gets it at once.
  AttachReply again = rig.service->client().attach();
  EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST(LocalBackendTest, StartZeroesTheDecodeCounters) {
  BackendRig rig;
  rig.counters.speculative_decodes.store(4);
  rig.counters.speculative_reused.store(2);
  rig.counters.last_final_decode_ms.store(812);
  rig.start();
  EXPECT_EQ(rig.counters.speculative_decodes.load(), 0u);
  EXPECT_EQ(rig.counters.speculative_reused.load(), 0u);
  EXPECT_EQ(rig.counters.last_final_decode_ms.load(), 0u);
}

}  // namespace
}  // namespace quillon
