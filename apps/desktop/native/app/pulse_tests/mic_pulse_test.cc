// A desktop with no microphone: access reads granted, and the take that starts reports the missing
// source as capture found it, never as a permission to give.
#include <gtest/gtest.h>

#if QUILLON_PRIVATE_PULSE

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "audio/pulse_audio_input.h"
#include "audio_testing/private_pulse.h"
#include "capture/capture_service.h"
#include "local_backend_testing/recording_engine.h"
#include "platform_testing/scoped_env.h"
#include "listening/listening.h"
#include "target_apps/mic_permission.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

// Tells the test when a pill error arrives.
class PillErrors final : public platform::WindowEvents {
 public:
  // The payload is stored and the waiter woken before `recorded` gets the event, so `recorded` is
  // read only once the workers are joined.
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    if (event == "pill" && payload.find("\"error\"") != std::string_view::npos) {
      std::lock_guard lock(mutex_);
      // Later errors leave the first in place, so the test compares the one that arrived first
      // even when more follow.
      first_ = first_.empty() ? std::string(payload) : first_;
      arrived_.notify_all();
    }
    return recorded.emit_to(label, event, payload);
  }
  Status emit_all(std::string_view event, std::string_view payload) override { return emit_to("", event, payload); }

  // Returns at once when the error came before the call. There is no time limit: it blocks until
  // an error arrives.
  std::string wait_first() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return !first_.empty(); });
    return first_;
  }

  platform::RecordingWindowEvents recorded;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string first_;
};

using MicWithoutSource = test::PrivatePulseTest;

TEST_F(MicWithoutSource, AccessIsGrantedAndTheTakeFailsWithNoInputDevice) {
  test::ScopedEnv debug("QUILLON_DEBUG_MIC", std::nullopt);
  // A pipe source left loaded in the daemon would serve as a microphone, and the take would not
  // fail for want of one.
  ASSERT_TRUE(pulse().unload_pipe_sources());
  set_program_audio_input(std::make_shared<PulseAudioInput>());
  EXPECT_EQ(system_mic_access().status(), MicPermission::Granted);

  test::AppFixture base;
  PillErrors events;
  auto app = std::make_shared<Application>(base.state, events);
  AppState& state = *base.state;
  state.hydration_decided.store(true);
  state.settings->lock()->model = "parakeet-tdt-0.6b-v2";
  *state.decoder.lock() = LoadedDecoder{"parakeet-tdt-0.6b-v2", std::make_shared<test::RecordingEngine>()};
  state.pill_listening->store(true);

  // The start succeeds even with no source. The failure arrives later as a pill event, which is
  // why the test waits for it next.
  const Status started = start_listening(*app, false, program_listening_services());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(events.wait_first(), R"({"kind":"error","message":"recognition failed: no input device"})");
  stop_listening(*app);
  // After the join no worker can still send, so the checks for absent events below can't pass
  // merely because they ran too early.
  app->join_workers();
  EXPECT_TRUE(events.recorded.sent_named("mic_access").empty());
  EXPECT_TRUE(events.recorded.sent_named("app_error").empty()) << "no permission text for a missing source";
}

}  // namespace
}  // namespace quillon

#endif
