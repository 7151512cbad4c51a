// Hands-free listening end to end: a private PulseAudio daemon whose microphone is a FIFO fed with
// espeak-ng speech between silence, the program's capture service, Silero voice activity, the stub
// Parakeet model on the real engine, the ingest thread, the store and a headless shell.
#include <gtest/gtest.h>

#if QUILLON_PRIVATE_PULSE

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/pulse_audio_input.h"
#include "audio_testing/private_pulse.h"
#include "audio_testing/wav_file.h"
#include "capture/capture_service.h"
#include "capture/capture_telemetry.h"
#include "local_backend_testing/backend_rig.h"
#include "pulse_take_support.h"
#include "listening/listening.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

// Tells the test each time the session document is published.
class PublishedDocs final : public platform::WindowEvents {
 public:
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    if (event == "doc") {
      std::lock_guard lock(mutex_);
      ++docs_;
      published_.notify_all();
    }
    return recorded.emit_to(label, event, payload);
  }
  Status emit_all(std::string_view event, std::string_view payload) override { return emit_to("", event, payload); }

  // Waits for a publication after the `seen`-th one; returns the count.
  int wait_after(int seen) {
    std::unique_lock lock(mutex_);
    published_.wait(lock, [&] { return docs_ > seen; });
    return docs_;
  }

  platform::RecordingWindowEvents recorded;

 private:
  std::mutex mutex_;
  std::condition_variable published_;
  int docs_ = 0;
};

std::size_t session_tokens(AppState& state) { return state.session->lock()->tokens.size(); }

TEST(ListeningThroughPulseAudio, HandsFreeWordsReachTheSessionAndAfterTheStopSpeechChangesNothing) {
  Result<test::PrivatePulse*> daemon = test::PrivatePulseEnvironment::daemon();
  ASSERT_TRUE(daemon) << daemon.error();
  ASSERT_TRUE((*daemon)->unload_pipe_sources());
  Result<test::PipeSource> microphone = (*daemon)->load_pipe_source({"s16le", 22050, 1});
  ASSERT_TRUE(microphone) << microphone.error();

  test::TempDir files;
  const std::filesystem::path speech_file = files.path() / "speech.wav";
  const std::string speak = "espeak-ng -v en-us -s 150 -w '" + speech_file.string() +
                            "' 'please write a short note about the garden and the morning light'";
  ASSERT_EQ(std::system(speak.c_str()), 0) << speak;
  Result<test::WavData> speech = test::read_wav(speech_file);
  ASSERT_TRUE(speech) << speech.error();
  ASSERT_EQ(speech->config.sample_rate, 22050u);
  std::vector<std::int16_t> pcm;
  for (float v : speech->samples) pcm.push_back(static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
  // The pipe source hands on what it is given faster than real time: a quarter of a second at a time,
  // each read by the audio thread before the next (while it runs), keeps the capture ring from
  // overflowing.
  test::TurnCounter turns;
  std::atomic<bool> backend_running{false};
  auto say = [&] {
    std::vector<std::int16_t> take(22050 * 6 / 10, 0);
    take.insert(take.end(), pcm.begin(), pcm.end());
    take.resize(take.size() + 22050 * 2, 0);
    constexpr std::size_t kChunk = 22050 / 4;
    for (std::size_t at = 0; at < take.size(); at += kChunk) {
      const auto chunk = std::span<const std::int16_t>(take).subspan(at, std::min(kChunk, take.size() - at));
      ASSERT_TRUE(microphone->write(std::as_bytes(chunk)));
      if (backend_running.load()) turns.wait_for_a_whole_turn();
    }
  };

  std::shared_ptr<ParakeetEngine> engine = test::load_stub_parakeet(files.path());
  ASSERT_NE(engine, nullptr);

  test::AppFixture base;
  PublishedDocs docs;
  auto app = std::make_shared<Application>(base.state, docs);
  AppState& state = *base.state;
  state.hydration_decided.store(true);
  state.settings->lock()->model = "parakeet-tdt-0.6b-v2";
  *state.decoder.lock() = LoadedDecoder{"parakeet-tdt-0.6b-v2", engine};
  set_program_audio_input(std::make_shared<PulseAudioInput>());

  ListeningServices services = program_listening_services();
  services.start_local = [&](LocalBackendConfig config, IngestSender ingest) -> std::shared_ptr<LocalBackend> {
    config.hooks.wait = turns.wait();
    return LocalBackend::start(std::move(config), std::move(ingest));
  };
  capture_telemetry().first_audio_ms.store(0);
  Result<bool> toggled = start_or_stop_listening(*app, services);
  ASSERT_TRUE(toggled.ok()) << toggled.error();
  ASSERT_TRUE(toggled.value());
  backend_running.store(true);
  int seen = docs.wait_after(0);  // the toggle's own publication
  // Silence until the stream hears the microphone, so the speech reaches an open stream.
  while (capture_telemetry().first_audio_ms.load() == 0) ASSERT_TRUE(microphone->write_silence(50));

  say();
  while (session_tokens(state) == 0) seen = docs.wait_after(seen);

  toggled = start_or_stop_listening(*app, services);
  ASSERT_TRUE(toggled.ok()) << toggled.error();
  EXPECT_FALSE(toggled.value());
  backend_running.store(false);
  const std::size_t after_stop = session_tokens(state);
  say();
  app->join_workers();
  EXPECT_EQ(session_tokens(state), after_stop);
  EXPECT_EQ(base.query("SELECT count(*) FROM tokens"), std::to_string(after_stop)) << "the published words are saved";
  EXPECT_TRUE(docs.recorded.sent_named("app_error").empty());
}

}  // namespace
}  // namespace quillon

#endif
