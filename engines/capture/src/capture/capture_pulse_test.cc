// The capture service over a real PulseAudio microphone: a recording written into a private
// daemon's pipe source reaches a subscriber as 16 kHz mono.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/pulse_audio_input.h"
#include "audio_testing/private_pulse.h"
#include "capture/capture_service.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using test::PipeSource;
using test::PipeSourceSpec;

// Only a guard against a hang: each wait ends as soon as what it waits for has happened.
constexpr auto kGuard = std::chrono::seconds(20);
constexpr int kGuardTurns = 200;  // subscription waits of at most 100 ms each

// The recording converted by sox into raw samples: `format_args` such as "-e signed-integer -b 16".
std::vector<std::byte> sox_raw(const test::TempDir& dir, const std::string& format_args, std::uint32_t rate,
                               std::uint16_t channels) {
  const std::string out = (dir.path() / "converted.raw").string();
  // -D: no dither, so silence stays exact zeros.
  const std::string command = "sox -D '" + std::string(QUILLON_JFK_WAV) + "' -t raw " + format_args + " -r " +
                              std::to_string(rate) + " -c " + std::to_string(channels) + " '" + out + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "failed: " << command;
    return {};
  }
  std::ifstream file(out, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

std::vector<float> as_floats(const std::vector<std::byte>& bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The span from the first to the last sample above -54 dB: the resamplers' filters ring faintly
// around the edges of the sound, well below that.
std::pair<std::size_t, std::size_t> sound_span(const std::vector<float>& samples) {
  auto loud = [](float s) { return std::abs(s) > 0.002f; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
  if (first == samples.end()) return {0, 0};
  return {std::size_t(first - samples.begin()), std::size_t(samples.rend() - last)};
}

// Pearson correlation of `a` and `b` shifted by `lag` samples, over their overlap.
double correlation(const std::vector<float>& a, const std::vector<float>& b, int lag) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    long j = long(i) + lag;
    if (j < 0 || j >= long(b.size())) continue;
    double x = a[i];
    double y = b[std::size_t(j)];
    sa += x;
    sb += y;
    saa += x * x;
    sbb += y * y;
    sab += x * y;
    ++n;
  }
  double cov = sab - sa * sb / double(n), va = saa - sa * sa / double(n), vb = sbb - sb * sb / double(n);
  return cov / std::sqrt(va * vb);
}

// The microphone with a latch behind the service's error callback, so a test knows when the service
// has taken the error in.
class LatchedErrorInput final : public AudioInput {
 public:
  Result<InputConfig> default_input_config() override { return input_.default_input_config(); }
  Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config, InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    return input_.open_default_input(config, std::move(on_data), [this, on_error](std::string_view error) {
      on_error(error);
      std::lock_guard lock(mutex_);
      errors_ += 1;
      errored_.notify_all();
    });
  }

  bool wait_for_error() {
    std::unique_lock lock(mutex_);
    return errored_.wait_for(lock, kGuard, [&] { return errors_ > 0; });
  }

 private:
  PulseAudioInput input_;
  std::mutex mutex_;
  std::condition_variable errored_;
  int errors_ = 0;
};

class CapturePulseTest : public test::PrivatePulseTest {
 protected:
  CaptureServiceOptions options() {
    CaptureServiceOptions options;
    options.telemetry = &telemetry_;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      logs_.emplace_back(line);
    };
    return options;
  }

  bool logged(std::string_view prefix) {
    std::lock_guard lock(mutex_);
    return std::any_of(logs_.begin(), logs_.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  }

  // Reads until `out` holds at least `count` samples; false if the audio stopped coming.
  static bool read_until(CaptureSubscription& subscription, std::vector<float>& out, std::size_t count) {
    for (int turn = 0; out.size() < count && turn < kGuardTurns; ++turn) {
      subscription.wait_for_audio();
      subscription.read(out);
    }
    return out.size() >= count;
  }

  test::TempDir dir_;
  CaptureTelemetry telemetry_;
  std::mutex mutex_;
  std::vector<std::string> logs_;
};

TEST_F(CapturePulseTest, TheRecordingArrivesAsSixteenKilohertzMono) {
  struct Case {
    PipeSourceSpec spec;
    std::string sox_format;
  };
  const Case cases[] = {
      {{"s16le", 48000, 2}, "-e signed-integer -b 16"},
      {{"float32le", 44100, 1}, "-e floating-point -b 32"},
  };
  const std::vector<float> original = as_floats(sox_raw(dir_, "-e floating-point -b 32", 16000, 1));
  ASSERT_GT(original.size(), 16000u * 10);
  const auto [original_start, original_end] = sound_span(original);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.format);
    ASSERT_TRUE(pulse().unload_pipe_sources().ok());
    Result<PipeSource> mic = pulse().load_pipe_source(c.spec);
    ASSERT_TRUE(mic.ok()) << mic.error();
    const std::vector<std::byte> spoken = sox_raw(dir_, c.sox_format, c.spec.rate, c.spec.channels);
    ASSERT_FALSE(spoken.empty());

    PulseAudioInput input;
    CaptureService service(input, options());
    service.start();
    AttachReply attached = service.client().attach();
    ASSERT_TRUE(attached.ok()) << attached.error();
    CaptureSubscription& subscription = attached->subscription;

    // Half a second at a time, reading along, so the ring never holds more than a piece.
    const std::size_t frame = c.spec.frame_bytes();
    const std::size_t piece = c.spec.rate / 2 * frame;
    std::vector<float> heard;
    for (std::size_t at = 0; at < spoken.size(); at += piece) {
      const std::size_t size = std::min(piece, spoken.size() - at);
      ASSERT_TRUE(mic->write(std::span(spoken).subspan(at, size)).ok());
      // What the server and the filter may still hold back: well under 100 ms.
      const std::size_t written = (at + size) / frame * 16000 / c.spec.rate;
      ASSERT_TRUE(read_until(subscription, heard, written > 1600 ? written - 1600 : 0));
    }
    ASSERT_TRUE(mic->write_silence(300).ok());
    ASSERT_TRUE(read_until(subscription, heard, original.size() + 16000 / 10));
    EXPECT_EQ(subscription.take_dropped(), 0u);
    subscription.detach(attached->attach_id);

    // Length: the sound spans as long as the original's, within 5 ms.
    const auto [start, end] = sound_span(heard);
    EXPECT_NEAR(double(end - start), double(original_end - original_start), 16000 * 0.005);
    // Shape: the best alignment (the filter delays by a fraction of a millisecond) correlates closely.
    double best = -1.0;
    for (int lag = -16; lag <= 16; ++lag) best = std::max(best, correlation(original, heard, lag));
    EXPECT_GT(best, 0.95);
  }
}

TEST_F(CapturePulseTest, UnloadingTheSourceMidTakeEndsItAndTheNextAttachFindsNoDevice) {
  Result<PipeSource> mic = pulse().load_pipe_source({"s16le", 48000, 2});
  ASSERT_TRUE(mic.ok()) << mic.error();
  LatchedErrorInput input;
  CaptureService service(input, options());
  service.start();
  AttachReply attached = service.client().attach();
  ASSERT_TRUE(attached.ok()) << attached.error();
  const std::vector<std::byte> spoken = sox_raw(dir_, "-e signed-integer -b 16", 48000, 2);
  ASSERT_TRUE(mic->write(std::span(spoken).first(12000 * 4)).ok());  // a quarter of a second
  std::vector<float> heard;
  ASSERT_TRUE(read_until(attached->subscription, heard, 1600));

  ASSERT_TRUE(pulse().unload(*mic).ok());
  ASSERT_TRUE(input.wait_for_error());
  EXPECT_TRUE(logged("capture error: "));
  attached->subscription.detach(attached->attach_id);
  AttachReply again = service.client().attach();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kNoInputDevice);
}

// The sound server itself goes away under a take and later comes back (at a new address, as a
// restarted per-user daemon may): the old stream says it failed, an attach meanwhile finds nothing,
// and an attach once the server is back hears the microphone again.
TEST_F(CapturePulseTest, AStreamWhoseServerDiedSaysSoAndTheNextServerIsHeard) {
  Result<std::unique_ptr<test::PrivatePulse>> first = test::PrivatePulse::start({"s16le", 48000, 2});
  ASSERT_TRUE(first.ok()) << first.error();
  std::optional<test::ScopedEnv> server(std::in_place, "PULSE_SERVER", (*first)->server());
  std::optional<test::ScopedEnv> cookie(std::in_place, "PULSE_COOKIE", (*first)->cookie());
  LatchedErrorInput input;
  CaptureService service(input, options());
  service.start();
  AttachReply attached = service.client().attach();
  ASSERT_TRUE(attached.ok()) << attached.error();
  EXPECT_FALSE(attached->subscription.stream_failed());

  (*first)->stop();
  ASSERT_TRUE(input.wait_for_error());
  EXPECT_TRUE(attached->subscription.stream_failed());
  attached->subscription.detach(attached->attach_id);
  EXPECT_FALSE(service.client().attach().ok());

  Result<std::unique_ptr<test::PrivatePulse>> second = test::PrivatePulse::start({"s16le", 48000, 2});
  ASSERT_TRUE(second.ok()) << second.error();
  server.emplace("PULSE_SERVER", (*second)->server());
  cookie.emplace("PULSE_COOKIE", (*second)->cookie());
  Result<PipeSource> mic = (*second)->load_pipe_source({"s16le", 48000, 2});
  ASSERT_TRUE(mic.ok()) << mic.error();
  AttachReply again = service.client().attach();
  ASSERT_TRUE(again.ok()) << again.error();
  const std::vector<std::byte> spoken = sox_raw(dir_, "-e signed-integer -b 16", 48000, 2);
  ASSERT_TRUE(mic->write(std::span(spoken).first(12000 * 4)).ok());
  std::vector<float> heard;
  EXPECT_TRUE(read_until(again->subscription, heard, 1600));
  EXPECT_FALSE(again->subscription.stream_failed());
  again->subscription.detach(again->attach_id);
}

}  // namespace
}  // namespace quillon
