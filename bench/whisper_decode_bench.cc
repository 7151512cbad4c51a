// One whisper.cpp decode of jfk.wav (11 s of speech) with the generated micro model, on 1 and 4 threads.
// It prices ggml's instruction baseline: run it from a portable build and from a QUILLON_PORTABLE=OFF
// build on the same cores (`taskset -c 2-5 build/bin/quillon_whisper_decode_bench`). The micro model is
// tiny, so the figures weigh the per-operation kernels and the mel spectrogram, not a real model's
// matrix work.
#include <whisper.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "whisper_decode_bench: %s\n", what.c_str());
  std::exit(1);
}

std::uint32_t le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// 16 kHz mono 16-bit PCM, as whisper takes it; any other chunk (LIST, ...) is skipped.
std::vector<float> read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    fail("not a WAV file: " + path.string());
  }
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = le32(bytes.data() + at + 4);
    const char* body = bytes.data() + at + 8;
    if (at + 8 + size > bytes.size()) break;
    if (id == "fmt " && size >= 16) {
      std::uint16_t tag, channels, bits;
      std::memcpy(&tag, body, 2);
      std::memcpy(&channels, body + 2, 2);
      std::memcpy(&bits, body + 14, 2);
      format_ok = tag == 1 && channels == 1 && le32(body + 4) == WHISPER_SAMPLE_RATE && bits == 16;
    } else if (id == "data") {
      if (!format_ok) fail("not 16 kHz mono 16-bit PCM: " + path.string());
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, body + 2 * i, 2);
        samples[i] = static_cast<float>(s) / 32768.0f;
      }
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  fail("no audio in " + path.string());
}

void quiet_log(ggml_log_level, const char*, void*) {}

struct ContextFree {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};

// The model is generated once per run and removed as soon as whisper has loaded it.
whisper_context* micro_model() {
  static const std::unique_ptr<whisper_context, ContextFree> ctx = [] {
    const fs::path model = fs::temp_directory_path() / ("quillon-bench-ggml-" + std::to_string(getpid()) + ".bin");
    const std::string cmd = std::string(QUILLON_PYTHON) + " " + QUILLON_MICRO_GGML_SCRIPT + " " + model.string() +
                            " >/dev/null";
    if (std::system(cmd.c_str()) != 0) fail("cannot make the micro model: " + cmd);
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
  static const std::vector<float> audio = read_wav(QUILLON_JFK_WAV);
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
