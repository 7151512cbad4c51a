// The Whisper decoder's `transcribe` against whisper.cpp called directly: the same generated micro
// model, the same full-decode parameters and thread count, jfk.wav (11 s of speech). The direct run
// reads every token's text and data, as any caller that wants words must; the difference is what the
// decoder adds (its lock, word assembly, the repetition guard). Prints the ratio at the end:
//   taskset -c 2-5 build/bin/quillon_whisper_bench
#include <whisper.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "jfk_audio.h"
#include "whisper_testing/test_fixtures.h"
#include "whisper/whisper_decoder.h"

namespace {

using quillon::bench::jfk;

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "whisper_bench: %s\n", what.c_str());
  std::exit(1);
}

const fs::path& model_path() {
  // The static local builds the model on the first call and hands both benchmarks the same file.
  // The process id in the name keeps two runs on one machine from writing to the same path.
  static const fs::path path = [] {
    const fs::path model = fs::temp_directory_path() / ("quillon-whisper-bench-" + std::to_string(getpid()) + ".bin");
    if (!quillon::test::make_micro_model(QUILLON_PYTHON, QUILLON_MICRO_GGML_SCRIPT, model)) {
      fail("cannot make the micro model");
    }
    std::atexit([] { fs::remove(model_path()); });
    return model;
  }();
  return path;
}

// Worked out before main with the decoder library's own helper. The direct run takes its thread
// count from here; the closing ratio means little unless the decoder uses the same count.
const int kThreads = quillon::decode_thread_count(quillon::online_processor_count());

void BM_DecoderTranscribe(benchmark::State& state) {
  // Static and outside the timed loop: loading happens once even if the library calls this
  // function again, and no iteration pays for it.
  static const std::shared_ptr<quillon::WhisperDecoder> decoder = [] {
    auto loaded = quillon::WhisperDecoder::load(model_path().string());
    if (!loaded) fail(loaded.error());
    return std::move(*loaded);
  }();
  std::size_t words = 0;
  for (auto _ : state) {
    auto result = decoder->transcribe(jfk(), std::nullopt, 0);
    if (!result) fail(result.error());
    words = result->size();
  }
  state.counters["words"] = static_cast<double>(words);
}

void BM_WhisperCppDirect(benchmark::State& state) {
  whisper_context_params cparams = whisper_context_default_params();
  // Presence alone is tested: QUILLON_NO_GPU set to any value, even 0, turns the GPU off.
  cparams.use_gpu = std::getenv("QUILLON_NO_GPU") == nullptr;
  cparams.flash_attn = true;
  // The context is loaded without a state of its own, so one is made next and handed to each
  // whisper_full_with_state call.
  whisper_context* context = whisper_init_from_file_with_params_no_state(model_path().c_str(), cparams);
  if (context == nullptr) fail("whisper cannot load the micro model");
  whisper_state* wstate = whisper_init_state(context);
  if (wstate == nullptr) fail("whisper cannot make a state");

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // One greedy candidate here and a zero temperature_inc below rule out retries at higher
  // temperatures, which would otherwise be timed too.
  params.greedy.best_of = 1;
  params.n_threads = kThreads;
  params.language = "en";
  params.translate = false;
  // Text from one iteration must not become the prompt of the next, or the iterations would do
  // unequal work.
  params.no_context = true;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = true;
  params.temperature = 0.0f;
  params.temperature_inc = 0.0f;
  params.suppress_blank = true;
  params.suppress_nst = true;

  std::size_t tokens = 0;
  for (auto _ : state) {
    const std::vector<float>& audio = jfk();
    if (whisper_full_with_state(context, wstate, params, audio.data(), static_cast<int>(audio.size())) != 0) {
      fail("whisper_full_with_state failed");
    }
    // Reset for each iteration, so the counter shows the tokens of one decode and not a running
    // sum.
    tokens = 0;
    for (int s = 0; s < whisper_full_n_segments_from_state(wstate); ++s) {
      for (int t = 0; t < whisper_full_n_tokens_from_state(wstate, s); ++t) {
        benchmark::DoNotOptimize(whisper_full_get_token_text_from_state(context, wstate, s, t));
        benchmark::DoNotOptimize(whisper_full_get_token_data_from_state(wstate, s, t));
        ++tokens;
      }
    }
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  whisper_free_state(wstate);
  whisper_free(context);
}

// Wall time is needed because decoding runs on several threads, and the main thread's CPU time
// would miss the helpers' work.
BENCHMARK(BM_DecoderTranscribe)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhisperCppDirect)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, remembering each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Keyed by function name alone, since the full run name also carries suffixes for options
      // such as the iteration count. Aggregates are skipped, and with repetitions the last run
      // wins.
      if (run.run_type == Run::RT_Iteration) times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.times.find("BM_DecoderTranscribe");
  const auto direct = reporter.times.find("BM_WhisperCppDirect");
  // A benchmark filter can leave out either side, and then no ratio is printed. For example, 63 ms
  // against 60 ms prints 1.050, five percent more time.
  if (ours != reporter.times.end() && direct != reporter.times.end() && direct->second > 0) {
    std::printf("transcribe / whisper.cpp direct: %.3f (%d threads)\n", ours->second / direct->second, kThreads);
  }
  return 0;
}
