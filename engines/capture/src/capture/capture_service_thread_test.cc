// The service on its own thread, the microphone on another and consumers on theirs: what the stepped
// tests check one turn at a time must also hold when everything runs at once (and under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "capture/capture_service.h"

namespace quillon {
namespace {

using test::FakeAudioInput;

// The microphone's thread plays without pausing between buffers.
bool no_pause(std::stop_token stop, std::chrono::milliseconds) {
  std::this_thread::yield();
  return !stop.stop_requested();
}

std::vector<float> samples_from(std::uint64_t first, std::uint64_t count) {
  std::vector<float> out;
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(float(first + i));
  return out;
}

struct ThreadRig {
  ThreadRig() {
    mic.play([](std::uint64_t frame, std::uint16_t) { return double(frame); });
    mic.set_buffer_frames({160});
    CaptureServiceOptions options;
    options.telemetry = &telemetry;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      logs.emplace_back(line);
      logged.notify_all();
    };
    service = std::make_unique<CaptureService>(mic, std::move(options));
    service->start();
  }
  // The service goes before the microphone it opened.
  ~ThreadRig() { service.reset(); }

  // Waits until the service has logged `line`: everything sent before the command that logs it has
  // been handled by then.
  void wait_for_log(const std::string& line) {
    std::unique_lock lock(log_mutex);
    logged.wait(lock, [&] { return std::find(logs.begin(), logs.end(), line) != logs.end(); });
  }

  FakeAudioInput mic{InputConfig{16000, 1, SampleFormat::F32}};
  CaptureTelemetry telemetry;
  std::mutex log_mutex;
  std::condition_variable logged;
  std::vector<std::string> logs;
  std::unique_ptr<CaptureService> service;
};

// Every frame from the first one read is either read, in order, or counted as dropped.
TEST(CaptureServiceThreadTest, NothingIsLostSilentlyWhileEverythingRuns) {
  ThreadRig rig;
  const CaptureClient client = rig.service->client();
  AttachReply reply = client.attach();
  ASSERT_TRUE(reply) << reply.error();
  CaptureAttachment a = std::move(reply).value();

  constexpr std::size_t kBuffers = 3000;
  rig.mic.start_playing(kBuffers, no_pause);
  std::jthread warmer([client](std::stop_token stop) {
    // Warm-up commands while a subscriber is active change nothing for it.
    while (!stop.stop_requested()) {
      client.prewarm();
      std::this_thread::yield();
    }
  });

  std::vector<float> samples;
  std::uint64_t dropped = 0;
  while (rig.mic.frames_delivered() < kBuffers * 160) {
    a.subscription.wait_for_audio();
    a.subscription.read(samples);
    dropped += a.subscription.take_dropped();
  }
  rig.mic.wait_until_played();
  a.subscription.read(samples);
  dropped += a.subscription.take_dropped();
  warmer.request_stop();
  warmer.join();

  ASSERT_FALSE(samples.empty());
  for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_LT(samples[i - 1], samples[i]) << i;
  const auto first = std::uint64_t(samples.front());
  EXPECT_EQ(samples.size() + dropped, kBuffers * 160 - first);
  a.subscription.detach(a.attach_id);
}

// A press during take A, take B attaching from another thread: A ends exactly at the press and B
// starts exactly there.
TEST(CaptureServiceThreadTest, HandOverAcrossThreadsSplitsAtThePress) {
  ThreadRig rig;
  const CaptureClient client = rig.service->client();
  AttachReply reply = client.attach();
  ASSERT_TRUE(reply) << reply.error();
  CaptureAttachment a = std::move(reply).value();

  std::atomic<bool> done{false};
  std::vector<float> a_samples;
  std::jthread a_thread([&] {
    while (!done.load()) {
      a.subscription.wait_for_audio();
      a.subscription.read(a_samples);
    }
    a.subscription.read(a_samples);
    a.subscription.detach(a.attach_id);
  });

  // Two halves of 150 buffers, less than the ring holds, so nothing can be refused.
  constexpr std::size_t kHalf = 150;
  rig.mic.start_playing(kHalf, no_pause);
  rig.mic.wait_until_played();
  client.mark_press(1);
  std::optional<AttachReply> b_reply;
  std::jthread b_thread([&] { b_reply.emplace(client.attach()); });
  rig.wait_for_log("capture: attach 2 queued (subscriber still active)");
  rig.mic.start_playing(kHalf, no_pause);
  rig.mic.wait_until_played();
  done.store(true);
  a_thread.join();
  b_thread.join();

  ASSERT_TRUE(b_reply && *b_reply) << (b_reply ? b_reply->error() : "no answer");
  CaptureAttachment b = std::move(*b_reply).value();
  EXPECT_EQ(b.attach_id, 2u);
  std::vector<float> b_samples;
  b.subscription.read(b_samples);
  EXPECT_EQ(a_samples, samples_from(0, kHalf * 160));
  EXPECT_EQ(b_samples, samples_from(kHalf * 160, kHalf * 160));
  EXPECT_EQ(b.subscription.take_dropped(), 0u);
  b.subscription.detach(b.attach_id);
}

}  // namespace
}  // namespace quillon
