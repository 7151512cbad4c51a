// A scriptable microphone for tests of whatever records: any rate, channel count and sample format
// (also formats the capture engine refuses), or no device at all. It plays a generator or a WAV file in
// buffers of chosen sizes, either when the test steps it (the data callback then runs on the test's
// thread) or on a thread of its own; it injects stream errors and unplugging, and counts opens and
// closes.
//
// Like a real layer it calls the data callback of one stream at a time, never after that stream was
// destroyed, and the error callback at most once per stream, after which the stream delivers nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_input.h"
#include "audio_testing/wav_file.h"
#include "concurrency/worker.h"
#include "util/result.h"

namespace quillon::test {

// Sample `channel` of frame `frame`, in [-1, 1] (integer formats scale by 2^(bits-1) and clamp).
using FakeGenerator = std::function<double(std::uint64_t frame, std::uint16_t channel)>;

// A sine of `hz` at `amplitude` on every channel, for a source of `rate`.
inline FakeGenerator sine_generator(double hz, double amplitude, std::uint32_t rate) {
  return [hz, amplitude, rate](std::uint64_t frame, std::uint16_t) {
    return amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(frame) / rate);
  };
}

class FakeAudioInput final : public AudioInput {
 public:
  // A source of `config` playing silence in buffers of 160 frames.
  explicit FakeAudioInput(InputConfig config) : config_(config) {}
  // No device: every open answers "no input device".
  FakeAudioInput() = default;

  // Stops the playing thread. Every stream must be gone by now.
  ~FakeAudioInput() override { workers_.stop_and_join(); }

  FakeAudioInput(const FakeAudioInput&) = delete;
  FakeAudioInput& operator=(const FakeAudioInput&) = delete;

  // --- the device -----------------------------------------------------------------------------------

  // Plugs in (or swaps) the source; streams opened before keep their format.
  void plug_in(InputConfig config) {
    std::lock_guard lock(mutex_);
    config_ = config;
  }

  // The next open fails with `text` (once).
  void fail_next_open(std::string text) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(text);
  }

  // The source disappears: the open stream's error callback runs with `text` and later opens answer
  // "no input device" until plug_in.
  void unplug(const std::string& text = "source unplugged") {
    std::lock_guard lock(mutex_);
    config_.reset();
    fail_stream_locked(text);
  }

  // A stream error: the open stream's error callback runs with `text`; the device stays.
  void inject_error(const std::string& text) {
    std::lock_guard lock(mutex_);
    fail_stream_locked(text);
  }

  // --- what it plays --------------------------------------------------------------------------------

  // Plays `generator` from frame 0 (and silence until the first call).
  void play(FakeGenerator generator) {
    std::lock_guard lock(mutex_);
    generator_ = std::move(generator);
    frame_ = 0;
  }

  // Plays the WAV file and then silence; the device takes the file's rate, channels and format.
  Status play_wav(const std::filesystem::path& path) {
    QUILLON_TRY_ASSIGN(WavData wav, read_wav(path));
    auto samples = std::make_shared<std::vector<float>>(std::move(wav.samples));
    const std::uint16_t channels = wav.config.channels;
    std::lock_guard lock(mutex_);
    config_ = wav.config;
    frame_ = 0;
    generator_ = [samples, channels](std::uint64_t frame, std::uint16_t channel) {
      const std::uint64_t at = frame * channels + channel;
      return at < samples->size() ? (*samples)[at] : 0.0;
    };
    return ok_status();
  }

  // Buffer sizes in frames, used in turn.
  void set_buffer_frames(std::vector<std::size_t> sizes) {
    std::lock_guard lock(mutex_);
    buffer_frames_ = std::move(sizes);
    next_size_ = 0;
  }

  // --- stepped by the test --------------------------------------------------------------------------

  // Delivers the next `buffers` buffers to the open stream on the calling thread; the frames delivered
  // (0 without a live stream: then the source does not move).
  std::size_t step(std::size_t buffers = 1) {
    std::lock_guard lock(mutex_);
    std::size_t frames = 0;
    for (std::size_t i = 0; i < buffers; ++i) frames += deliver_next_locked();
    return frames;
  }

  // Delivers `frames` frames, in the configured buffer sizes (the last one cut to fit).
  std::size_t step_frames(std::size_t frames) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < frames && live_locked()) done += deliver_next_locked(frames - done);
    return done;
  }

  // Delivers one buffer of exactly these interleaved samples (whole frames).
  void deliver(const std::vector<double>& interleaved) {
    std::lock_guard lock(mutex_);
    if (!live_locked()) return;
    const std::size_t frames = interleaved.size() / stream_config_.channels;
    encode_and_send_locked(frames, [&](std::size_t i) { return interleaved[i]; });
  }

  // --- on its own thread ----------------------------------------------------------------------------

  // Plays `buffers` buffers (0: until stopped) on a thread of its own, calling `pace` between buffers
  // (the real wait of a buffer's duration by default; tests pass one that returns at once).
  void start_playing(std::size_t buffers = 0, StopWait pace = wait_unless_stopped) {
    {
      std::lock_guard lock(mutex_);
      played_ = 0;
      playing_ = true;
    }
    workers_.start("fake-mic", "spawn fake microphone", [this, buffers, pace = std::move(pace)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::chrono::milliseconds duration{0};
        {
          std::lock_guard lock(mutex_);
          if (buffers != 0 && played_ >= buffers) break;
          const std::size_t frames = deliver_next_locked();
          if (frames != 0) ++played_;
          const std::uint32_t rate = stream_config_.sample_rate == 0 ? 16000 : stream_config_.sample_rate;
          // Without a live stream the source waits as if a short buffer had passed.
          duration = std::chrono::milliseconds(frames == 0 ? 10 : frames * 1000 / rate);
        }
        if (!pace(stop, duration)) break;
      }
      std::lock_guard lock(mutex_);
      playing_ = false;
      finished_.notify_all();
    });
  }

  // Waits until the thread has played what start_playing asked for.
  void wait_until_played() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return !playing_; });
  }

  void stop_playing() { workers_.stop_and_join(); }

  // --- counts ---------------------------------------------------------------------------------------

  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  bool stream_open() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
  }
  // Frames handed to data callbacks so far.
  std::uint64_t frames_delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }

  // --- AudioInput -----------------------------------------------------------------------------------

  Result<InputConfig> default_input_config() override {
    std::lock_guard lock(mutex_);
    if (!config_) return make_error(std::string(kNoInputDevice));
    return *config_;
  }

  Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config, InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    std::lock_guard lock(mutex_);
    if (!config_) return make_error(std::string(kNoInputDevice));
    if (open_failure_) {
      std::string text = std::move(*open_failure_);
      open_failure_.reset();
      return make_error(std::move(text));
    }
    auto stream = std::make_unique<Stream>(*this);
    stream_ = stream.get();
    stream_config_ = config;
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    failed_ = false;
    ++opens_;
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  class Stream final : public InputStream {
   public:
    explicit Stream(FakeAudioInput& owner) : owner_(owner) {}
    ~Stream() override { owner_.close(this); }

   private:
    FakeAudioInput& owner_;
  };

  void close(Stream* stream) {
    std::lock_guard lock(mutex_);
    ++closes_;
    if (stream_ != stream) return;
    stream_ = nullptr;
    on_data_ = nullptr;
    on_error_ = nullptr;
  }

  bool live_locked() const { return stream_ != nullptr && !failed_; }

  void fail_stream_locked(const std::string& text) {
    if (!live_locked()) return;
    failed_ = true;
    if (on_error_) on_error_(text);
  }

  std::size_t deliver_next_locked(std::size_t at_most = std::numeric_limits<std::size_t>::max()) {
    if (!live_locked()) return 0;
    std::size_t frames = buffer_frames_.empty() ? 160 : buffer_frames_[next_size_++ % buffer_frames_.size()];
    frames = std::min(frames, at_most);
    const std::uint16_t channels = stream_config_.channels;
    const std::uint64_t first = frame_;
    encode_and_send_locked(frames, [&](std::size_t i) {
      if (!generator_) return 0.0;
      return generator_(first + i / channels, static_cast<std::uint16_t>(i % channels));
    });
    frame_ += frames;
    return frames;
  }

  template <typename Sample>
  void encode_and_send_locked(std::size_t frames, Sample&& sample) {
    const std::size_t count = frames * stream_config_.channels;
    const std::size_t width = sample_format_bytes(stream_config_.format);
    std::vector<std::byte> bytes(count * width);
    for (std::size_t i = 0; i < count; ++i) encode(sample(i), bytes.data() + i * width);
    delivered_ += frames;
    on_data_(InputBuffer{std::span<const std::byte>(bytes), frames});
  }

  template <typename Int>
  static Int to_signed(double value) {
    const double scale = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    const double scaled = std::round(value * scale);
    return static_cast<Int>(std::clamp(scaled, -scale, std::nextafter(scale, 0.0)));
  }

  template <typename UInt>
  static UInt to_unsigned(double value) {
    const double half = std::ldexp(1.0, std::numeric_limits<UInt>::digits - 1);
    return static_cast<UInt>(std::clamp(std::round(value * half + half), 0.0, std::nextafter(2.0 * half, 0.0)));
  }

  void encode(double value, std::byte* out) const {
    auto put = [out](auto v) { std::memcpy(out, &v, sizeof v); };
    switch (stream_config_.format) {
      case SampleFormat::I8: put(to_signed<std::int8_t>(value)); break;
      case SampleFormat::I16: put(to_signed<std::int16_t>(value)); break;
      case SampleFormat::I32: put(to_signed<std::int32_t>(value)); break;
      case SampleFormat::I64: put(to_signed<std::int64_t>(value)); break;
      case SampleFormat::U8: put(to_unsigned<std::uint8_t>(value)); break;
      case SampleFormat::U16: put(to_unsigned<std::uint16_t>(value)); break;
      case SampleFormat::U32: put(to_unsigned<std::uint32_t>(value)); break;
      case SampleFormat::U64: put(to_unsigned<std::uint64_t>(value)); break;
      case SampleFormat::F32: put(static_cast<float>(value)); break;
      case SampleFormat::F64: put(value); break;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::optional<InputConfig> config_;
  std::optional<std::string> open_failure_;
  FakeGenerator generator_;
  std::uint64_t frame_ = 0;
  std::vector<std::size_t> buffer_frames_;
  std::size_t next_size_ = 0;

  Stream* stream_ = nullptr;
  InputConfig stream_config_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  bool failed_ = false;

  int opens_ = 0;
  int closes_ = 0;
  std::uint64_t delivered_ = 0;
  std::size_t played_ = 0;
  bool playing_ = false;
  WorkerGroup workers_;
};

}  // namespace quillon::test
