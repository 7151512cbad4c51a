// The voice-activity segmenter with the built-in Silero model over jfk.wav (11 s of speech), fed 10 ms
// at a time as the capture ring hands samples over. "rtf" is the real-time factor, seconds of work per
// second of audio, printed as a time ("6.2ms" is 0.0062). Measure on one core:
// `taskset -c 2 build/bin/quillon_vad_bench`.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "jfk_audio.h"
#include "vad/silero_vad.h"
#include "vad/vad_segmenter.h"

namespace {

using quillon::bench::jfk;

void BM_SegmentJfk(benchmark::State& state) {
  const std::vector<float>& samples = jfk();
  std::size_t segments = 0;
  for (auto _ : state) {
    auto segmenter = quillon::make_silero_segmenter(700);
    if (!segmenter) {
      state.SkipWithError(segmenter.error().c_str());
      return;
    }
    for (std::size_t at = 0; at < samples.size(); at += 160) {
      const std::size_t n = std::min<std::size_t>(160, samples.size() - at);
      segments += segmenter->push(std::span(samples).subspan(at, n)).size();
    }
    benchmark::DoNotOptimize(segments);
  }
  const double audio_seconds = static_cast<double>(samples.size()) / 16000.0;
  state.counters["rtf"] = benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SegmentJfk)->Unit(benchmark::kMillisecond);

// One frame through the model alone: the floor under the segmenter's cost.
void BM_SileroFrame(benchmark::State& state) {
  auto model = quillon::SileroModel::shared();
  if (!model) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  quillon::SileroVad vad(*model);
  const std::vector<float>& samples = jfk();
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + 512 > samples.size()) at = 0;
    benchmark::DoNotOptimize(vad.score(std::span<const float, 512>(samples.data() + at, 512)));
    at += 512;
  }
}
BENCHMARK(BM_SileroFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
