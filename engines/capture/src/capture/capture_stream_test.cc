/*
 * Steps a fake microphone by hand through open_input_stream and checks the samples, wake-ups,
 * stamps, logs and errors that come out. The fixture owns the error flag, telemetry and log that
 * its streams report into. A test sets up the source, opens the stream, steps the microphone and
 * reads the stream's ring, with expected counts worked out from the converter's rate step. The
 * last test checks the WAV helpers on their own, without a stream.
 */
#include "capture/capture_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_testing/fake_audio_input.h"
#include "audio_testing/wav_file.h"
#include "capture/sample_converter.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using test::FakeAudioInput;

class CaptureStreamTest : public ::testing::Test {
 protected:
  // Opens the stream of `mic` with a subscriber's flag set, so every buffer reaches the ring.
  std::unique_ptr<CaptureStream> open(FakeAudioInput& mic, bool delivering = true) {
    // The log callback holds this fixture, so the stream must be gone before the fixture is. Tests
    // keep it in a local declared after the microphone, which ends it before the microphone too.
    auto opened = open_input_stream(mic, error_flag, telemetry, [this](std::string_view line) { logs.emplace_back(line); });
    if (!opened) {
      ADD_FAILURE() << opened.error();
      return nullptr;
    }
    std::unique_ptr<CaptureStream> stream = std::move(opened).value();
    stream->shared()->delivering.store(delivering);
    return stream;
  }

  // Takes only what was written since the last drain, as read_into moves the read position up.
  static std::vector<float> drain(CaptureStream& stream) {
    std::vector<float> out;
    stream.shared()->ring.read_into(out);
    return out;
  }

  // Skips the start so that a filter's settling does not weigh on the level. `skip` must be below
  // the sample count: the divisor is an unsigned difference, zero when they are equal and wrapping
  // when `skip` is larger.
  static double rms(const std::vector<float>& samples, std::size_t skip) {
    double sum = 0.0;
    for (std::size_t i = skip; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - skip));
  }

  CaptureTelemetry telemetry;
  std::shared_ptr<std::atomic<bool>> error_flag = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> logs;
};

// The first frame only primes the interpolation, so n frames give (n - 1) / step samples, rounded
// up, where step is rate / 16000. For 44100 frames at 44100 Hz that is 44099 / 2.75625 = 15999.6,
// hence 16000. At 16 kHz nothing is primed and each frame gives one sample.
TEST_F(CaptureStreamTest, ResamplesEverySourceToSixteenKilohertz) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    SampleFormat format;
    std::vector<std::size_t> buffer_frames;
    std::size_t frames;
    std::size_t expected;
    // A step of 2.75625 has no exact binary form, so rounding in the running phase may move one
    // output across the end; a step of 0.5 is exact.
    std::size_t tolerance;
  };
  const Case cases[] = {
      // The phase carries from buffer to buffer, whatever their sizes.
      {44100, 1, SampleFormat::F32, {441}, 44100, 16000, 1},
      {44100, 1, SampleFormat::F32, {1, 7, 333, 4096, 97}, 44100, 16000, 1},
      {44100, 2, SampleFormat::I16, {1024}, 4 * 44100, 64000, 1},
      // About one output per three frames.
      {48000, 2, SampleFormat::I16, {480}, 48000, 16000, 1},
      {48000, 2, SampleFormat::I16, {13, 1000}, 48000, 16000, 1},
      // Two outputs per input; the first input only primes the interpolation.
      {8000, 1, SampleFormat::I16, {80}, 8000, 2 * (8000 - 1), 0},
      {16000, 1, SampleFormat::F32, {160}, 16000, 16000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.buffer_frames.size()
                                    << " buffer sizes");
    FakeAudioInput mic(InputConfig{c.rate, c.channels, c.format});
    mic.play(test::sine_generator(440.0, 0.3, c.rate));
    mic.set_buffer_frames(c.buffer_frames);
    auto stream = open(mic);
    ASSERT_EQ(mic.step_frames(c.frames), c.frames);
    // The ring is read once, at the end, so the whole output must fit its 65536 slots or samples
    // are refused. The longest case makes 64000.
    const std::size_t produced = drain(*stream).size();
    EXPECT_NEAR(double(produced), double(c.expected), double(c.tolerance));
  }
}

TEST_F(CaptureStreamTest, StereoChannelsAreAveraged) {
  FakeAudioInput mic(InputConfig{48000, 2, SampleFormat::I16});
  mic.play([](std::uint64_t, std::uint16_t channel) { return channel == 0 ? 0.5 : -0.1; });
  auto stream = open(mic);
  mic.step_frames(4800);
  const std::vector<float> out = drain(*stream);
  // Every third filtered frame becomes an output, so 4800 frames give 1600. All 31 taps are fed
  // from frame 30 on, which is output 10; the check below starts at 16.
  ASSERT_EQ(out.size(), 1600u);
  // Past the filter's settling, the mean of the two channels at unit gain.
  for (std::size_t i = 16; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.2f, 1e-3f) << i;
}

TEST_F(CaptureStreamTest, SixteenKilohertzMonoPassesUnchanged) {
  FakeAudioInput mic(InputConfig{16000, 1, SampleFormat::F32});
  auto value = [](std::uint64_t frame) { return std::sin(0.37 * double(frame)) * 0.9 + 0.001 * double(frame % 7); };
  mic.play([&](std::uint64_t frame, std::uint16_t) { return value(frame); });
  mic.set_buffer_frames({17, 160});
  auto stream = open(mic);
  mic.step_frames(1000);
  const std::vector<float> out = drain(*stream);
  ASSERT_EQ(out.size(), 1000u);
  // Exact equality holds because at 16 kHz neither filter nor interpolation runs, and the mean of
  // one channel divides by 1.
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<float>(value(i))) << i;
}

TEST_F(CaptureStreamTest, MostNegativeSixteenBitSampleReadsBelowMinusOne) {
  FakeAudioInput mic(InputConfig{16000, 1, SampleFormat::I16});
  auto stream = open(mic);
  // The ends of full scale become -32768 and 32767, and the converter divides both by 32767,
  // giving about -1.00003 and exactly 1.
  mic.deliver({-1.0, 1.0});
  const std::vector<float> out = drain(*stream);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_LT(out[0], -1.0f);
  EXPECT_FLOAT_EQ(out[0], -32768.0f / 32767.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
}

TEST_F(CaptureStreamTest, LowPassKeepsSpeechAndRemovesWhatWouldAlias) {
  struct Case {
    double hz;
    double min_ratio;
    double max_ratio;
  };
  // A 12 kHz tone would fold to 4 kHz at 16 kHz without the filter.
  const Case cases[] = {{1000.0, 0.98, 1.02}, {12000.0, 0.0, 0.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    FakeAudioInput mic(InputConfig{48000, 1, SampleFormat::F32});
    mic.play(test::sine_generator(c.hz, 0.5, 48000));
    auto stream = open(mic);
    mic.step_frames(48000);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so the ratio is the gain
    // at that tone once the first outputs are skipped.
    const double ratio = rms(drain(*stream), 100) / (0.5 / std::sqrt(2.0));
    EXPECT_GE(ratio, c.min_ratio);
    EXPECT_LE(ratio, c.max_ratio);
  }
}

TEST_F(CaptureStreamTest, NobodyListeningLeavesRingAndWakeUntouched) {
  FakeAudioInput mic(InputConfig{44100, 1, SampleFormat::F32});
  mic.play(test::sine_generator(440.0, 0.3, 44100));
  auto stream = open(mic, /*delivering=*/false);
  CaptureShared& shared = *stream->shared();
  mic.step(20);
  EXPECT_EQ(shared.ring.write_position(), 0u);
  EXPECT_FALSE(shared.wake.try_acquire());
  EXPECT_EQ(telemetry.first_audio_ms.load(), 0u);

  // Once armed the first buffer wakes the reader once; later buffers into a non-empty ring do not.
  shared.armed.store(true);
  // Nothing drains the ring between these steps, so only the first publish finds it empty. Arming
  // alone lets samples in: `delivering` is still false.
  mic.step(3);
  EXPECT_GT(shared.ring.write_position(), 0u);
  EXPECT_TRUE(shared.wake.try_acquire());
  EXPECT_FALSE(shared.wake.try_acquire());
}

TEST_F(CaptureStreamTest, OnlyTheFirstBufferAfterArmingStampsFirstAudio) {
  FakeAudioInput mic(InputConfig{16000, 1, SampleFormat::F32});
  auto stream = open(mic, /*delivering=*/false);
  stream->shared()->armed.store(true);
  mic.step();
  EXPECT_NE(telemetry.first_audio_ms.load(), 0u);
  // A planted value reveals a second write, which comparing two real stamps could miss when both
  // fall in the same millisecond.
  telemetry.first_audio_ms.store(7);
  mic.step();
  EXPECT_EQ(telemetry.first_audio_ms.load(), 7u);
}

TEST_F(CaptureStreamTest, RefusesWhatCannotBeRecorded) {
  struct Case {
    std::optional<SampleFormat> format;  // none: no device
    std::string open_failure;
    std::string error;
  };
  const Case cases[] = {
      {SampleFormat::F64, "", "unsupported sample format F64"},
      {SampleFormat::I32, "", "unsupported sample format I32"},
      {SampleFormat::U8, "", "unsupported sample format U8"},
      {SampleFormat::I8, "", "unsupported sample format I8"},
      {std::nullopt, "", "no input device"},
      {SampleFormat::F32, "Connection refused", "Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeAudioInput mic;
    if (c.format) mic.plug_in(InputConfig{48000, 2, *c.format});
    if (!c.open_failure.empty()) mic.fail_next_open(c.open_failure);
    auto opened = open_input_stream(mic, error_flag, telemetry, [this](std::string_view line) { logs.emplace_back(line); });
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(mic.opens(), 0);
  }
  // Refusals come back only as the result's error; the log callback is not called for them.
  EXPECT_TRUE(logs.empty());
}

TEST_F(CaptureStreamTest, StreamErrorIsLoggedAndFlagged) {
  FakeAudioInput mic(InputConfig{16000, 1, SampleFormat::F32});
  auto stream = open(mic);
  mic.unplug("source removed");
  EXPECT_TRUE(error_flag->load());
  EXPECT_EQ(logs, std::vector<std::string>{"capture error: source removed"});
  stream.reset();
  EXPECT_EQ(mic.closes(), 1);
}

TEST_F(CaptureStreamTest, TraceLogsTheOpeningTime) {
  test::ScopedEnv trace("QUILLON_TRACE", "");
  FakeAudioInput mic(InputConfig{16000, 1, SampleFormat::F32});
  auto stream = open(mic);
  ASSERT_EQ(logs.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // measured time itself varies and is left unchecked.
  EXPECT_EQ(logs[0].rfind("trace: capture stream open ", 0), 0u) << logs[0];
  EXPECT_EQ(logs[0].substr(logs[0].size() - 3), " ms");
}

// The fake microphone plays WAV files at their own rate, channels and format.
TEST_F(CaptureStreamTest, PlaysAWavFile) {
  test::TempDir dir;
  ASSERT_TRUE(test::write_wav(dir.path() / "mono.wav", InputConfig{16000, 1, SampleFormat::F32},
                              std::vector<float>{0.25f, -0.5f, 0.125f, 1.0f}));
  ASSERT_TRUE(test::write_wav(dir.path() / "stereo.wav", InputConfig{48000, 2, SampleFormat::I16},
                              std::vector<float>{0.25f, -0.25f, 0.5f, -0.5f}));

  FakeAudioInput mic;
  ASSERT_TRUE(mic.play_wav(dir.path() / "stereo.wav"));
  Result<InputConfig> config = mic.default_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->format, SampleFormat::I16);

  // A converter's rate, channels and format are fixed when it is built, so the file is loaded
  // before the stream opens. At 16 kHz mono float the samples pass through exactly.
  ASSERT_TRUE(mic.play_wav(dir.path() / "mono.wav"));
  auto stream = open(mic);
  mic.step_frames(6);
  // Then silence.
  EXPECT_EQ(drain(*stream), (std::vector<float>{0.25f, -0.5f, 0.125f, 1.0f, 0.0f, 0.0f}));
  EXPECT_FALSE(mic.play_wav(dir.path() / "missing.wav"));
}

TEST(WavFile, ReadsBackWhatItWroteAndRefusesTheRest) {
  test::TempDir dir;
  // Multiples of 1/32768, such as 0.25 = 8192 / 32768, fit 16 bits without rounding, so what is
  // read back can be compared exactly.
  const std::vector<float> samples = {0.25f, -0.25f, 0.5f, -1.0f};
  ASSERT_TRUE(test::write_wav(dir.path() / "stereo.wav", InputConfig{48000, 2, SampleFormat::I16}, samples));
  Result<test::WavData> stereo = test::read_wav(dir.path() / "stereo.wav");
  ASSERT_TRUE(stereo) << stereo.error();
  EXPECT_EQ(stereo->config.sample_rate, 48000u);
  EXPECT_EQ(stereo->config.channels, 2);
  EXPECT_EQ(stereo->config.format, SampleFormat::I16);
  EXPECT_EQ(stereo->samples, samples);

  ASSERT_TRUE(test::write_wav(dir.path() / "speech.wav", InputConfig{16000, 1, SampleFormat::I16}, samples));
  Result<std::vector<float>> speech = test::read_speech_wav(dir.path() / "speech.wav");
  ASSERT_TRUE(speech) << speech.error();
  EXPECT_EQ(*speech, samples);

  std::ifstream in(dir.path() / "speech.wav", std::ios::binary);
  const std::string good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string eight_bit = good;
  eight_bit[34] = 8;  // bits per sample
  struct Case {
    std::string name;
    std::string bytes;  // none: no file
    std::string error;
  };
  // The cut at 36 bytes keeps the 12-byte RIFF header and the 24-byte format chunk, ending where
  // the data chunk would begin.
  const Case cases[] = {
      {"missing.wav", "", "cannot open"},
      {"text.wav", "not a wave at all", "is not a WAV file"},
      {"cut.wav", good.substr(0, good.size() - 1), "is truncated"},
      {"eight.wav", eight_bit, "only 16-bit PCM and 32-bit float are read"},
      {"header.wav", good.substr(0, 36), "has no data"},
      {"stereo.wav", "", "is not 16 kHz mono 16-bit PCM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty bytes write nothing: missing.wav stays absent, while stereo.wav is still the valid
    // file written above, refused for its rate and channels. The temporary stream closes at the
    // end of the statement, before the read.
    if (!c.bytes.empty()) std::ofstream(dir.path() / c.name, std::ios::binary) << c.bytes;
    Result<std::vector<float>> read = test::read_speech_wav(dir.path() / c.name);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace quillon
