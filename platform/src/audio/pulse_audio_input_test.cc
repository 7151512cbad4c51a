/*
 * Runs PulseAudioInput against a private PulseAudio server whose sources the tests load, feed and
 * unload. A test usually sets up a source, reads its configuration, opens a stream into a
 * Recording and waits there for bytes or an error. The stream's callbacks fill the Recording on
 * the loop's thread while the test thread waits, so a mutex guards what they share. Final checks
 * on the recorded data follow the stream's reset, after which no callback can add to it.
 */
#include "audio/pulse_audio_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <span>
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

std::size_t frame_bytes(const InputConfig& config) {
  return config.channels * sample_format_bytes(config.format);
}

// What a stream of `config` delivered.
class Recording {
 public:
  explicit Recording(const InputConfig& config) : config_(config), frame_bytes_(frame_bytes(config)) {}

  // Opens the default source of `input` in this recording's configuration, delivering here. The stream
  // must end before the recording does.
  Result<std::unique_ptr<InputStream>> open(PulseAudioInput& input) {
    return input.open_default_input(config_, on_data(), on_error());
  }

  InputDataCallback on_data() {
    return [this](const InputBuffer& buffer) {
      std::lock_guard lock(mutex_);
      // Once false it stays false, so a single torn buffer is still visible at the end of the
      // recording.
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
    // The predicate is checked under the lock before sleeping, so bytes that arrived before this
    // call count too. The result is false only if the count is still not reached when kGuard runs
    // out.
    return changed_.wait_for(lock, kGuard, [&] { return bytes_.size() >= count; });
  }
  bool wait_for_error() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return !errors_.empty(); });
  }

  std::vector<std::byte> bytes() const {
    // Returns a copy made under the lock, because the stream's thread may still be appending.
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
  // Once the stream has ended: exactly one error, with a text.
  void expect_one_error() const {
    // The size is asserted first, since front() on an empty vector is undefined.
    const std::vector<std::string> all = errors();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all.front().empty());
  }

 private:
  const InputConfig config_;
  const std::size_t frame_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::byte> bytes_;
  std::vector<std::string> errors_;
  bool whole_frames_ = true;
};

// `frames` frames of noise in `format` (I16 or F32), reproducible.
std::vector<std::byte> noise(SampleFormat format, std::size_t frames, std::uint16_t channels) {
  // The fixed seed makes each call with the same arguments return the same bytes.
  std::mt19937 random(7);
  std::vector<std::byte> bytes(frames * channels * sample_format_bytes(format));
  for (std::size_t at = 0; at < bytes.size(); at += sample_format_bytes(format)) {
    if (format == SampleFormat::I16) {
      auto sample = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
      // Copied bytewise because the buffer holds plain bytes, not sample objects.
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
  // The configuration must be a valid one: open_default_input rejects an unusable format with
  // another text before it connects, and the kNoInputDevice path would not be reached.
  Result<std::unique_ptr<InputStream>> stream =
      input.open_default_input(InputConfig{48000, 2, SampleFormat::I16}, [](const InputBuffer&) {},
                               [](std::string_view) {});
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error(), kNoInputDevice);
}

// The test's only microphone and its configuration as the input reads it.
struct Microphone {
  PipeSource source;
  InputConfig config;
};

class PulseAudioInputTest : public PrivatePulseTest {
 protected:
  // Replaces every pipe source with one of `spec`, the default source.
  Result<Microphone> only_microphone(PulseAudioInput& input, const PipeSourceSpec& spec) {
    QUILLON_TRY(pulse().unload_pipe_sources());
    QUILLON_TRY_ASSIGN(PipeSource source, pulse().load_pipe_source(spec));
    // Read after the load, so that it describes the new source and not one just unloaded.
    QUILLON_TRY_ASSIGN(InputConfig config, input.default_input_config());
    return Microphone{std::move(source), config};
  }
};

// Sources and the format the input reads each in.
struct SourceCase {
  PipeSourceSpec spec;
  SampleFormat format;
};
// Only s16le maps to I16 and everything else to F32, which is why s16be, though 16 bits wide,
// expects F32. The first two entries must stay the unconverted ones, as kUnconvertedSources picks
// them by position.
const SourceCase kSources[] = {
    {{"s16le", 48000, 2}, SampleFormat::I16},
    {{"float32le", 44100, 1}, SampleFormat::F32},
    // Formats the engine cannot take are read as F32; the server converts.
    {{"s24le", 96000, 4}, SampleFormat::F32},
    {{"s32le", 22050, 1}, SampleFormat::F32},
    {{"s16be", 16000, 1}, SampleFormat::F32},
};
// The sources read as they are, byte for byte.
const std::span<const SourceCase> kUnconvertedSources = std::span(kSources).first(2);

TEST_F(PulseAudioInputTest, ConfigIsTheSourcesOwnRateChannelsAndFormat) {
  PulseAudioInput input;
  for (const SourceCase& c : kSources) {
    SCOPED_TRACE(c.spec.format + " " + std::to_string(c.spec.rate));
    Result<Microphone> mic = only_microphone(input, c.spec);
    ASSERT_TRUE(mic.ok()) << mic.error();
    EXPECT_EQ(mic->config.sample_rate, c.spec.rate);
    EXPECT_EQ(mic->config.channels, c.spec.channels);
    EXPECT_EQ(mic->config.format, c.format);
  }
}

TEST_F(PulseAudioInputTest, AMonitorAsDefaultGivesWayToARealInput) {
  Result<PipeSource> mic = pulse().load_pipe_source({"float32le", 32000, 3}, /*make_default=*/false);
  ASSERT_TRUE(mic.ok()) << mic.error();
  // The default name now matches none of the collected inputs, since monitors are left out of that
  // list, so the first real input is taken. Its unusual 32000 Hz and 3 channels show which source
  // answered.
  ASSERT_TRUE(pulse().pactl({"set-default-source", "quillon_null.monitor"}).ok());
  PulseAudioInput input;
  Result<InputConfig> config = input.default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->sample_rate, 32000u);
  EXPECT_EQ(config->channels, 3u);
}

TEST_F(PulseAudioInputTest, SamplesArriveIntactInWholeFrames) {
  PulseAudioInput input;
  for (const SourceCase& c : kUnconvertedSources) {
    SCOPED_TRACE(c.spec.format);
    Result<Microphone> mic = only_microphone(input, c.spec);
    ASSERT_TRUE(mic.ok()) << mic.error();
    ASSERT_EQ(mic->config.format, c.format);

    // Declared before the stream so that it is destroyed after it, even when a failed assertion
    // leaves the loop early; the callbacks hold a pointer to it.
    Recording recording(mic->config);
    Result<std::unique_ptr<InputStream>> stream = recording.open(input);
    ASSERT_TRUE(stream.ok()) << stream.error();
    // Seven tenths of a second: for 48000 Hz stereo I16 that is 33600 frames of 4 bytes, 134400
    // bytes.
    const std::vector<std::byte> spoken = noise(c.format, c.spec.rate * 7 / 10, c.spec.channels);
    ASSERT_TRUE(mic->source.write(spoken).ok());
    ASSERT_TRUE(mic->source.write_silence(250).ok());
    ASSERT_TRUE(recording.wait_for_bytes(spoken.size()));
    stream->reset();

    std::vector<std::byte> heard = recording.bytes();
    // The recording may run on into the silence, so it can be longer than the noise and only its
    // beginning is compared.
    ASSERT_GE(heard.size(), spoken.size());
    // The comparison starts at the first byte heard, so anything delivered ahead of the noise
    // fails it as surely as a lost or converted sample.
    EXPECT_TRUE(std::equal(spoken.begin(), spoken.end(), heard.begin()));
    EXPECT_TRUE(recording.whole_frames());
    EXPECT_TRUE(recording.errors().empty());
  }
}

TEST_F(PulseAudioInputTest, UnloadingTheSourceEndsTheStreamWithOneError) {
  PulseAudioInput input;
  Result<Microphone> mic = only_microphone(input, {"s16le", 48000, 2});
  ASSERT_TRUE(mic.ok()) << mic.error();
  Recording recording(mic->config);
  Result<std::unique_ptr<InputStream>> stream = recording.open(input);
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE(mic->source.write_silence(100).ok());
  // One byte proves that data flows, so the failure that follows hits a running stream and is
  // reported through the error callback, not as the answer of open.
  ASSERT_TRUE(recording.wait_for_bytes(1));

  ASSERT_TRUE(pulse().unload(mic->source).ok());
  ASSERT_TRUE(recording.wait_for_error());
  // Asked while the failed stream still exists; this works because each call opens a connection of
  // its own.
  expect_no_input_device(input);
  // The reset joins the loop's thread, so the error count read next is final and a second error
  // could not slip in after it.
  stream->reset();
  recording.expect_one_error();
}

TEST_F(PulseAudioInputTest, LosingTheServerEndsTheStreamWithOneError) {
  Result<std::unique_ptr<test::PrivatePulse>> other = test::PrivatePulse::start({"float32le", 16000, 1});
  ASSERT_TRUE(other.ok()) << other.error();
  // Set before the first connection opens: the input passes no server name, so libpulse takes it
  // from the environment.
  test::ScopedEnv server("PULSE_SERVER", (*other)->server());
  test::ScopedEnv cookie("PULSE_COOKIE", (*other)->cookie());
  PulseAudioInput input;
  Result<InputConfig> config = input.default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  Recording recording(*config);
  Result<std::unique_ptr<InputStream>> stream = recording.open(input);
  ASSERT_TRUE(stream.ok()) << stream.error();

  (*other)->stop();
  // Here the connection itself breaks, yet the failure reaches the Recording through the same
  // stream state callback as an unloaded source.
  ASSERT_TRUE(recording.wait_for_error());
  stream->reset();
  recording.expect_one_error();
}

TEST_F(PulseAudioInputTest, OnlyAMonitorIsNoInputDevice) {
  PulseAudioInput input;
  // Monitors are dropped from the source list, so it ends up empty even though the server answers.
  expect_no_input_device(input);
}

TEST(PulseAudioInputNoServerTest, NoServerIsNoInputDevice) {
  test::TempDir dir;
  // Nothing listens on this path, and the connection is made without autospawn, so no server is
  // started to fill the gap.
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
  test::ScopedEnv cookie("PULSE_COOKIE", (dir.path() / "cookie").string());
  PulseAudioInput input;
  expect_no_input_device(input);
}

}  // namespace
}  // namespace quillon
