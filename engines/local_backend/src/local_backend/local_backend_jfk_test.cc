// The whole backend on real models: jfk.wav played at 48 kHz stereo through the capture service, cut by
// the Silero model and decoded by the random-weight micro Whisper model (its words are nonsense, so
// only their shape and timing are checked).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "audio_testing/wav_file.h"
#include "local_backend/local_backend.h"
#include "local_backend_testing/backend_rig.h"
#include "platform_testing/scoped_env.h"
#include "whisper_testing/test_fixtures.h"
#include "whisper/whisper_decoder.h"

#ifdef QUILLON_PRIVATE_PULSE
#include "audio/pulse_audio_input.h"
#include "audio_testing/private_pulse.h"
#endif

namespace quillon {
namespace {

constexpr std::uint64_t kFlushId = 42;
constexpr std::size_t kTrailingSilence = 2 * 16000;

class JfkBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    const std::filesystem::path model = folder_->path() / "ggml-micro.bin";
    ASSERT_TRUE(test::make_micro_model(QUILLON_PYTHON, QUILLON_MICRO_GGML_SCRIPT, model));
    Result<std::shared_ptr<WhisperDecoder>> decoder = WhisperDecoder::load(model.string());
    ASSERT_TRUE(decoder) << decoder.error();
    decoder_ = new std::shared_ptr<WhisperDecoder>(std::move(decoder).value());
    Result<std::vector<float>> jfk = test::read_speech_wav(QUILLON_JFK_WAV);
    ASSERT_TRUE(jfk) << jfk.error();
    speech_ = new std::vector<float>(std::move(jfk).value());
  }
  static void TearDownTestSuite() {
    delete decoder_;
    delete speech_;
    delete folder_;
  }

  // The recording at 48 kHz (linear interpolation), then two seconds of silence.
  static double at_48k(std::uint64_t frame) {
    const std::vector<float>& s = *speech_;
    const std::uint64_t i = frame / 3;
    if (i + 1 >= s.size()) return 0.0;
    const double t = static_cast<double>(frame % 3) / 3.0;
    return s[i] * (1.0 - t) + s[i + 1] * t;
  }
  static std::uint64_t total_frames_48k() { return (speech_->size() + kTrailingSilence) * 3; }

  // The capture service over `input` and a backend attached to it; members go in reverse order, so the
  // backend stops before the service and the service before its telemetry.
  struct Rig {
    CaptureTelemetry telemetry;
    std::unique_ptr<CaptureService> service;
    std::optional<Receiver<IngestItem>> ingest;
    std::unique_ptr<LocalBackend> backend;
  };
  std::unique_ptr<Rig> start_rig(AudioInput& input) {
    auto rig = std::make_unique<Rig>();
    rig->service = test::start_quiet_capture(input, rig->telemetry);
    auto [sender, ingest] = make_channel<IngestItem>();
    rig->ingest.emplace(std::move(ingest));
    LocalBackendConfig settings = config();
    settings.capture = rig->service->client();
    rig->backend = LocalBackend::start(std::move(settings), std::move(sender));
    turns_.wait_for(1);
    return rig;
  }

  LocalBackendConfig config() {
    LocalBackendConfig config;
    config.engine = *decoder_;
    config.is_local = true;
    config.hooks.counters = &counters_;
    config.hooks.min_rms = 0.005f;
    config.hooks.wait = turns_.wait();
    return config;
  }

  // Reads until the flush is answered; checks what came before it.
  void expect_three_utterances_then_the_flush(Receiver<IngestItem>& ingest) {
    std::vector<std::uint64_t> boundaries;
    std::uint64_t words_from = 0;
    bool words_pending = false;
    int flushes = 0;
    while (std::optional<IngestItem> item = ingest.recv()) {
      if (const auto* words = std::get_if<IngestItem::Words>(&item->value)) {
        EXPECT_FALSE(words_pending) << "two word batches without a boundary";
        ASSERT_FALSE(words->words.empty());
        EXPECT_GE(words->words.front().start_ms, words_from);
        words_pending = true;
      } else if (const auto* boundary = std::get_if<IngestItem::Boundary>(&item->value)) {
        EXPECT_TRUE(words_pending) << "a boundary without words";
        words_pending = false;
        boundaries.push_back(boundary->end_ms);
        words_from = boundary->end_ms;
      } else if (const auto* done = std::get_if<IngestItem::FlushDone>(&item->value)) {
        EXPECT_EQ(done->flush_id, kFlushId);
        ++flushes;
        break;
      } else if (const auto* failed = std::get_if<IngestItem::Failed>(&item->value)) {
        ADD_FAILURE() << failed->text;
      }
    }
    EXPECT_EQ(flushes, 1);
    // The recording's three phrases end near 2.2 s, 4.3 s and 10.5 s.
    ASSERT_EQ(boundaries.size(), 3u);
    const std::uint64_t expected[] = {2200, 4300, 10500};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(double(boundaries[i]), double(expected[i]), 200.0) << i;
  }

  static inline test::TempDir* folder_ = nullptr;
  static inline std::shared_ptr<WhisperDecoder>* decoder_ = nullptr;
  static inline std::vector<float>* speech_ = nullptr;
  test::TurnCounter turns_;
  LocalDecodeCounters counters_;
};

TEST_F(JfkBackendTest, ThreeUtterancesThroughTheFakeMicrophone) {
  test::FakeAudioInput mic(InputConfig{48000, 2, SampleFormat::F32});
  mic.play([](std::uint64_t frame, std::uint16_t) { return at_48k(frame); });
  constexpr std::size_t kBufferFrames = 12000;  // 250 ms
  mic.set_buffer_frames({kBufferFrames});
  std::unique_ptr<Rig> rig = start_rig(mic);
  for (std::uint64_t played = 0; played < total_frames_48k(); played += kBufferFrames) {
    mic.step(1);
    turns_.wait_for_a_whole_turn();
  }
  rig->backend->send_decoder_request(kFlushId);
  expect_three_utterances_then_the_flush(*rig->ingest);
}

#ifdef QUILLON_PRIVATE_PULSE
class JfkPulseBackendTest : public JfkBackendTest {
 protected:
  void SetUp() override {
    Result<test::PrivatePulse*> daemon = test::PrivatePulseEnvironment::daemon();
    ASSERT_TRUE(daemon) << daemon.error();
    pulse_ = *daemon;
    ASSERT_TRUE(pulse_->unload_pipe_sources());
  }
  test::PrivatePulse* pulse_ = nullptr;
};

TEST_F(JfkPulseBackendTest, ThreeUtterancesThroughPulseAudio) {
  Result<test::PipeSource> source = pulse_->load_pipe_source({"float32le", 48000, 2});
  ASSERT_TRUE(source) << source.error();
  PulseAudioInput input;
  std::unique_ptr<Rig> rig = start_rig(input);

  std::vector<float> interleaved;
  interleaved.reserve(total_frames_48k() * 2);
  for (std::uint64_t f = 0; f < total_frames_48k(); ++f) {
    const float v = static_cast<float>(at_48k(f));
    interleaved.push_back(v);
    interleaved.push_back(v);
  }
  // The pipe source hands on what it is given faster than real time: a quarter of a second at a
  // time, each read by the backend before the next, keeps the capture ring from overflowing.
  constexpr std::size_t kChunk = 12000 * 2;
  for (std::size_t at = 0; at < interleaved.size(); at += kChunk) {
    const std::span<const float> chunk =
        std::span<const float>(interleaved).subspan(at, std::min(kChunk, interleaved.size() - at));
    ASSERT_TRUE(source->write(std::as_bytes(chunk)));
    turns_.wait_for_a_whole_turn();
  }
  // Whatever the daemon still holds of the trailing silence, the flush cuts the last utterance if the
  // silence has not ended it yet.
  rig->backend->send_decoder_request(kFlushId);
  expect_three_utterances_then_the_flush(*rig->ingest);
}
#endif

}  // namespace
}  // namespace quillon
