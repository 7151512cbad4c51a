#include "audio/pulse_audio_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audio_testing/private_pulse.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using test::PipeSource;
using test::PipeSourceSpec;
using test::PrivatePulseTest;

// Only a guard against a hang: every wait below ends as soon as what it waits for has happened.
constexpr auto kGuard = std::chrono::seconds(20);

// What a stream delivered.
class Recording {
 public:
  explicit Recording(std::size_t frame_bytes) : frame_bytes_(frame_bytes) {}

  InputDataCallback on_data() {
    return [this](const InputBuffer& buffer) {
      std::lock_guard lock(mutex_);
      whole_frames_ = whole_frames_ && buffer.bytes.size() == buffer.frames * frame_bytes_;
      bytes_.insert(bytes_.end(), buffer.bytes.begin(), buffer.bytes.end());
      changed_.notify_all();
    };
  }
  InputErrorCallback on_error() {
    return [this](std::string_view error) {
      std::lock_guard lock(mutex_);
      errors_.emplace_back(error);
      changed_.notify_all();
    };
  }

  bool wait_for_bytes(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return bytes_.size() >= count; });
  }
  bool wait_for_error() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return !errors_.empty(); });
  }

  std::vector<std::byte> bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  bool whole_frames() const {
    std::lock_guard lock(mutex_);
    return whole_frames_;
  }

 private:
  const std::size_t frame_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::byte> bytes_;
  std::vector<std::string> errors_;
  bool whole_frames_ = true;
};

std::size_t frame_bytes(const InputConfig& config) {
  return config.channels * sample_format_bytes(config.format);
}

// `frames` frames of noise in `format` (I16 or F32), reproducible.
std::vector<std::byte> noise(SampleFormat format, std::size_t frames, std::uint16_t channels) {
  std::mt19937 random(7);
  std::vector<std::byte> bytes(frames * channels * sample_format_bytes(format));
  for (std::size_t at = 0; at < bytes.size(); at += sample_format_bytes(format)) {
    if (format == SampleFormat::I16) {
      auto sample = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
      std::memcpy(&bytes[at], &sample, sizeof sample);
    } else {
      float sample = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
      std::memcpy(&bytes[at], &sample, sizeof sample);
    }
  }
  return bytes;
}

void expect_no_input_device(PulseAudioInput& input) {
  Result<InputConfig> config = input.default_input_config();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), kNoInputDevice);
  Result<std::unique_ptr<InputStream>> stream =
      input.open_default_input(InputConfig{48000, 2, SampleFormat::I16}, [](const InputBuffer&) {},
                               [](std::string_view) {});
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error(), kNoInputDevice);
}

using PulseAudioInputTest = PrivatePulseTest;

TEST_F(PulseAudioInputTest, ConfigIsTheSourcesOwnRateChannelsAndFormat) {
  struct Case {
    PipeSourceSpec spec;
    SampleFormat format;
  };
  const Case cases[] = {
      {{"s16le", 48000, 2}, SampleFormat::I16},
      {{"float32le", 44100, 1}, SampleFormat::F32},
      // Formats the engine cannot take are read as F32; the server converts.
      {{"s24le", 96000, 4}, SampleFormat::F32},
      {{"s32le", 22050, 1}, SampleFormat::F32},
      {{"s16be", 16000, 1}, SampleFormat::F32},
  };
  PulseAudioInput input;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.format + " " + std::to_string(c.spec.rate));
    ASSERT_TRUE(pulse().unload_pipe_sources().ok());
    Result<PipeSource> mic = pulse().load_pipe_source(c.spec);
    ASSERT_TRUE(mic.ok()) << mic.error();
    Result<InputConfig> config = input.default_input_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->sample_rate, c.spec.rate);
    EXPECT_EQ(config->channels, c.spec.channels);
    EXPECT_EQ(config->format, c.format);
  }
}

TEST_F(PulseAudioInputTest, AMonitorAsDefaultGivesWayToARealInput) {
  Result<PipeSource> mic = pulse().load_pipe_source({"float32le", 32000, 3}, /*make_default=*/false);
  ASSERT_TRUE(mic.ok()) << mic.error();
  ASSERT_TRUE(pulse().pactl({"set-default-source", "quillon_null.monitor"}).ok());
  PulseAudioInput input;
  Result<InputConfig> config = input.default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->sample_rate, 32000u);
  EXPECT_EQ(config->channels, 3u);
}

TEST_F(PulseAudioInputTest, SamplesArriveIntactInWholeFrames) {
  struct Case {
    PipeSourceSpec spec;
    SampleFormat format;
  };
  const Case cases[] = {
      {{"s16le", 48000, 2}, SampleFormat::I16},
      {{"float32le", 44100, 1}, SampleFormat::F32},
  };
  PulseAudioInput input;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.format);
    ASSERT_TRUE(pulse().unload_pipe_sources().ok());
    Result<PipeSource> mic = pulse().load_pipe_source(c.spec);
    ASSERT_TRUE(mic.ok()) << mic.error();
    Result<InputConfig> config = input.default_input_config();
    ASSERT_TRUE(config.ok()) << config.error();
    ASSERT_EQ(config->format, c.format);

    Recording recording(frame_bytes(*config));
    Result<std::unique_ptr<InputStream>> stream =
        input.open_default_input(*config, recording.on_data(), recording.on_error());
    ASSERT_TRUE(stream.ok()) << stream.error();
    const std::vector<std::byte> spoken = noise(c.format, c.spec.rate * 7 / 10, c.spec.channels);
    ASSERT_TRUE(mic->write(spoken).ok());
    ASSERT_TRUE(mic->write_silence(250).ok());
    ASSERT_TRUE(recording.wait_for_bytes(spoken.size()));
    stream->reset();

    std::vector<std::byte> heard = recording.bytes();
    ASSERT_GE(heard.size(), spoken.size());
    EXPECT_TRUE(std::equal(spoken.begin(), spoken.end(), heard.begin()));
    EXPECT_TRUE(recording.whole_frames());
    EXPECT_TRUE(recording.errors().empty());
  }
}

TEST_F(PulseAudioInputTest, UnloadingTheSourceEndsTheStreamWithOneError) {
  Result<PipeSource> mic = pulse().load_pipe_source({"s16le", 48000, 2});
  ASSERT_TRUE(mic.ok()) << mic.error();
  PulseAudioInput input;
  Result<InputConfig> config = input.default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  Recording recording(frame_bytes(*config));
  Result<std::unique_ptr<InputStream>> stream =
      input.open_default_input(*config, recording.on_data(), recording.on_error());
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE(mic->write_silence(100).ok());
  ASSERT_TRUE(recording.wait_for_bytes(1));

  ASSERT_TRUE(pulse().unload(*mic).ok());
  ASSERT_TRUE(recording.wait_for_error());
  expect_no_input_device(input);
  stream->reset();
  ASSERT_EQ(recording.errors().size(), 1u);
  EXPECT_FALSE(recording.errors().front().empty());
}

TEST_F(PulseAudioInputTest, LosingTheServerEndsTheStreamWithOneError) {
  Result<std::unique_ptr<test::PrivatePulse>> other = test::PrivatePulse::start({"float32le", 16000, 1});
  ASSERT_TRUE(other.ok()) << other.error();
  test::ScopedEnv server("PULSE_SERVER", (*other)->server());
  test::ScopedEnv cookie("PULSE_COOKIE", (*other)->cookie());
  PulseAudioInput input;
  Result<InputConfig> config = input.default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  Recording recording(frame_bytes(*config));
  Result<std::unique_ptr<InputStream>> stream =
      input.open_default_input(*config, recording.on_data(), recording.on_error());
  ASSERT_TRUE(stream.ok()) << stream.error();

  (*other)->stop();
  ASSERT_TRUE(recording.wait_for_error());
  stream->reset();
  ASSERT_EQ(recording.errors().size(), 1u);
  EXPECT_FALSE(recording.errors().front().empty());
}

TEST_F(PulseAudioInputTest, OnlyAMonitorIsNoInputDevice) {
  PulseAudioInput input;
  expect_no_input_device(input);
}

TEST(PulseAudioInputNoServerTest, NoServerIsNoInputDevice) {
  test::TempDir dir;
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
  test::ScopedEnv cookie("PULSE_COOKIE", (dir.path() / "cookie").string());
  PulseAudioInput input;
  expect_no_input_device(input);
}

}  // namespace
}  // namespace quillon
