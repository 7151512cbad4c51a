// How much faster than real time the input stream's converter turns a source's buffers into 16 kHz
// mono: the "x_realtime" counter is seconds of audio converted per second of processor time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_input.h"
#include "capture/sample_converter.h"
#include "capture/sample_ring.h"

namespace quillon {
namespace {

// 10 ms buffers of a 440 Hz tone in the source's own format.
std::vector<std::byte> tone_buffer(std::uint32_t rate, std::uint16_t channels, SampleFormat format, std::size_t frames) {
  std::vector<std::byte> bytes(frames * channels * sample_format_bytes(format));
  for (std::size_t i = 0; i < frames * channels; ++i) {
    const double value = 0.3 * std::sin(2.0 * 3.141592653589793 * 440.0 * double(i / channels) / rate);
    if (format == SampleFormat::I16) {
      const auto sample = static_cast<std::int16_t>(value * 32767.0);
      std::memcpy(bytes.data() + i * 2, &sample, 2);
    } else {
      const auto sample = static_cast<float>(value);
      std::memcpy(bytes.data() + i * 4, &sample, 4);
    }
  }
  return bytes;
}

void convert(benchmark::State& state, std::uint32_t rate, std::uint16_t channels, SampleFormat format) {
  const std::size_t frames = rate / 100;
  const std::vector<std::byte> bytes = tone_buffer(rate, channels, format, frames);
  const InputBuffer buffer{std::span<const std::byte>(bytes), frames};
  SampleConverter converter(rate, channels, format);
  // Into the ring as the data callback does, the reader keeping up.
  SampleRing ring;
  std::vector<float> read;
  read.reserve(SampleRing::kCapacity);
  for (auto _ : state) {
    SampleRing::Batch batch(ring);
    converter.convert(buffer, [&batch](float sample) { batch.push(sample); });
    benchmark::DoNotOptimize(batch.publish());
    read.clear();
    ring.read_into(read);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) * double(frames) / double(rate), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(convert, stereo_48k_i16, 48000, 2, SampleFormat::I16);
BENCHMARK_CAPTURE(convert, mono_44k1_f32, 44100, 1, SampleFormat::F32);
BENCHMARK_CAPTURE(convert, mono_16k_pass_through, 16000, 1, SampleFormat::F32);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
