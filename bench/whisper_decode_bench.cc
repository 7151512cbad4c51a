// One whisper.cpp decode of jfk.wav (11 s of speech) with the generated micro model, on 1 and 4 threads.
// It prices ggml's instruction baseline: run it from a portable build and from a QUILLON_PORTABLE=OFF
// build on the same cores (`taskset -c 2-5 build/bin/quillon_whisper_decode_bench`). The micro model is
// tiny, so the figures weigh the per-operation kernels and the mel spectrogram, not a real model's
// matrix work.
#include <whisper.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "jfk_audio.h"
#include "whisper_testing/test_fixtures.h"

namespace {

using quillon::bench::jfk;

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "whisper_decode_bench: %s\n", what.c_str());
  std::exit(1);
}

void quiet_log(ggml_log_level, const char*, void*) {}

struct ContextFree {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};

// The model is generated once per run and removed as soon as whisper has loaded it.
whisper_context* micro_model() {
  static const std::unique_ptr<whisper_context, ContextFree> ctx = [] {
    const fs::path model = fs::temp_directory_path() / ("quillon-bench-ggml-" + std::to_string(getpid()) + ".bin");
    if (!quillon::test::make_micro_model(QUILLON_PYTHON, QUILLON_MICRO_GGML_SCRIPT, model)) {
      fail("cannot make the micro model");
    }
    whisper_log_set(quiet_log, nullptr);
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = false;
    whisper_context* loaded = whisper_init_from_file_with_params(model.c_str(), cparams);
    fs::remove(model);
    if (loaded == nullptr) fail("whisper cannot load the micro model");
    return std::unique_ptr<whisper_context, ContextFree>(loaded);
  }();
  return ctx.get();
}

void BM_DecodeJfk(benchmark::State& state) {
  const std::vector<float>& audio = jfk();
  whisper_context* ctx = micro_model();
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = static_cast<int>(state.range(0));
  params.language = "en";
  params.temperature_inc = 0.0f;  // random weights: a fallback retry would time the retries
  params.max_tokens = 32;
  params.no_timestamps = true;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.print_special = false;
  for (auto _ : state) {
    if (whisper_full(ctx, params, audio.data(), static_cast<int>(audio.size())) != 0) fail("whisper_full failed");
  }
  state.counters["audio_s"] = static_cast<double>(audio.size()) / WHISPER_SAMPLE_RATE;
}
BENCHMARK(BM_DecodeJfk)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
