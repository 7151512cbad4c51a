// The Parakeet engine's decode of jfk.wav (11 s of speech) against the same three stub networks run
// directly on ONNX Runtime with the same greedy loop: the price of the engine's network seam (named
// tensors copied in and out, one virtual call per run). The stub networks are tiny, so the figures
// weigh the per-step overhead, not a real model's matrix work. Run on one core:
// `taskset -c 2 build/bin/quillon_parakeet_bench`.
#include <onnxruntime_cxx_api.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "jfk_audio.h"
#include "onnx/onnx_environment.h"
#include "parakeet/parakeet_engine.h"

namespace {

using quillon::bench::jfk;

namespace fs = std::filesystem;
using quillon::ParakeetEngine;

// Ends through std::exit, which still runs the destructors of finished statics, so a failure after
// stub_dir() has returned removes the temporary folder on the way out.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "parakeet_bench: %s\n", what.c_str());
  std::exit(1);
}

// The stub set, generated once per run into a folder that is gone when the program ends.
const fs::path& stub_dir() {
  // Built on the first call and destroyed at normal exit. A static whose initialiser calls
  // stub_dir() finishes after this one and is therefore destroyed before it, so the engine's
  // static goes before the folder does.
  static const struct Stub {
    fs::path dir;
    Stub() {
      std::string pattern = (fs::temp_directory_path() / "quillon-bench-parakeet-XXXXXX").string();
      // mkdtemp overwrites the six X characters in place, so `pattern` holds the real folder name
      // only after this call.
      if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
      dir = pattern;
      // The script runs with the new folder as its working directory. Only its standard output is
      // dropped; its error messages still reach the terminal.
      const std::string cmd = "cd '" + dir.string() + "' && " + QUILLON_PYTHON + " " + QUILLON_PARAKEET_STUB_SCRIPT +
                              " >/dev/null";
      if (std::system(cmd.c_str()) != 0) fail("cannot make the stub models: " + cmd);
    }
    ~Stub() {
      // The error_code overload reports a failed removal instead of throwing; an exception leaving
      // a destructor would end the program.
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } stub;
  return stub.dir;
}

void BM_EngineTranscribe(benchmark::State& state) {
  // Loaded once and kept, because the library may call this function several times while it
  // settles the iteration count; loading also stays outside the timed loop.
  static const std::shared_ptr<ParakeetEngine> engine = [] {
    auto loaded = ParakeetEngine::load(stub_dir());
    if (!loaded) fail(loaded.error().text());
    return *loaded;
  }();
  std::size_t words = 0;
  for (auto _ : state) {
    auto result = engine->transcribe(jfk(), std::nullopt, 0);
    if (!result) fail(result.error());
    words = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["words"] = static_cast<double>(words);
}
// Wall time is what counts here: the main thread's CPU time would leave out work done on ONNX
// Runtime's own threads.
BENCHMARK(BM_EngineTranscribe)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same decode written straight against ONNX Runtime: same sessions and thread counts, same loop,
// the outputs read in place.
struct DirectDecoder {
  // Must stay the first member: members are initialised in declaration order, and open() uses
  // `env` for the three sessions below.
  Ort::Env& env = quillon::onnx_environment();
  Ort::Session preprocessor = open("nemo128.onnx", 1);
  Ort::Session encoder = open("encoder-model.int8.onnx", 4);
  Ort::Session joint = open("decoder_joint-model.int8.onnx", 1);
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  static constexpr std::int64_t kBlank = 8;

  Ort::Session open(const char* file, int threads) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(threads);
    return Ort::Session(env, (stub_dir() / file).c_str(), options);
  }

  // On a tie the later index wins, because of `>=`: {1, 3, 3} gives 2.
  static std::size_t arg_max(const float* values, std::size_t count) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < count; ++i) {
      if (values[i] >= values[best]) best = i;
    }
    return best;
  }

  // The number of tokens other than the blank.
  std::size_t decode(const std::vector<float>& samples) {
    std::int64_t n = static_cast<std::int64_t>(samples.size());
    const std::array<std::int64_t, 2> wave_shape{1, n};
    const std::array<std::int64_t, 1> one{1};
    // These tensors borrow their memory rather than copy it, so `samples` and `n` must outlive the
    // run. The const_cast is there because CreateTensor takes a non-const pointer.
    std::array<Ort::Value, 2> wave{
        Ort::Value::CreateTensor<float>(memory, const_cast<float*>(samples.data()), samples.size(), wave_shape.data(), 2),
        Ort::Value::CreateTensor<std::int64_t>(memory, &n, 1, one.data(), 1)};
    const std::array<const char*, 2> wave_names{"waveforms", "waveforms_lens"};
    const std::array<const char*, 2> feature_names{"features", "features_lens"};
    auto features = preprocessor.Run(Ort::RunOptions{nullptr}, wave_names.data(), wave.data(), 2, feature_names.data(), 2);
    const std::array<const char*, 2> encoder_inputs{"audio_signal", "length"};
    const std::array<const char*, 2> encoder_outputs{"outputs", "encoded_lengths"};
    // The preprocessor's two outputs go straight in as the encoder's inputs, so the order of
    // `feature_names` must match that of `encoder_inputs`.
    auto encoded = encoder.Run(Ort::RunOptions{nullptr}, encoder_inputs.data(), features.data(), 2,
                               encoder_outputs.data(), 2);
    const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
    const std::int64_t dims = shape[1], frames = shape[2];
    // Taking the smaller value keeps the loop inside the tensor even if the reported length
    // exceeds its frame count.
    const std::int64_t usable = std::min(frames, encoded[1].GetTensorData<std::int64_t>()[0]);
    const float* values = encoded[0].GetTensorData<float>();

    std::vector<float> frame(static_cast<std::size_t>(dims));
    // Each state holds 2 x 1 x 640 = 1280 floats, as in `state_shape`, and starts at zero.
    std::array<std::vector<float>, 2> states{std::vector<float>(1280), std::vector<float>(1280)};
    std::int32_t last = kBlank, target_length = 1;
    const std::array<std::int64_t, 3> frame_shape{1, dims, 1}, state_shape{2, 1, 640};
    const std::array<std::int64_t, 2> target_shape{1, 1};
    const std::array<const char*, 5> joint_inputs{"encoder_outputs", "targets", "target_length", "input_states_1",
                                                  "input_states_2"};
    const std::array<const char*, 3> joint_outputs{"outputs", "output_states_1", "output_states_2"};
    std::size_t tokens = 0;
    int symbols = 0;
    // No step in the header: the end of the body decides whether to move on or to ask again at the
    // same frame.
    for (std::int64_t t = 0; t < usable;) {
      // A frame's values lie `frames` apart, so they are gathered into one contiguous buffer: with
      // 100 frames, frame 7 is read from 7, 107, 207 and so on.
      for (std::int64_t d = 0; d < dims; ++d) frame[d] = values[d * frames + t];
      std::array<Ort::Value, 5> in{
          Ort::Value::CreateTensor<float>(memory, frame.data(), frame.size(), frame_shape.data(), 3),
          Ort::Value::CreateTensor<std::int32_t>(memory, &last, 1, target_shape.data(), 2),
          Ort::Value::CreateTensor<std::int32_t>(memory, &target_length, 1, one.data(), 1),
          Ort::Value::CreateTensor<float>(memory, states[0].data(), 1280, state_shape.data(), 3),
          Ort::Value::CreateTensor<float>(memory, states[1].data(), 1280, state_shape.data(), 3)};
      auto out = joint.Run(Ort::RunOptions{nullptr}, joint_inputs.data(), in.data(), 5, joint_outputs.data(), 3);
      const std::size_t count = out[0].GetTensorTypeAndShapeInfo().GetElementCount();
      const float* logits = out[0].GetTensorData<float>();
      // The last five scores rate durations and those before them rate tokens. With 14 scores, 0
      // to 8 are tokens and 9 to 13 stand for advances of 0 to 4 frames.
      const std::size_t token = arg_max(logits, count - 5);
      const std::size_t duration = arg_max(logits + count - 5, 5);
      // A blank leaves the states and `last` as they were. For a token the states are copied,
      // since `out` is gone at the end of this pass while the next one reads `states`.
      if (token != kBlank) {
        std::memcpy(states[0].data(), out[1].GetTensorData<float>(), 1280 * sizeof(float));
        std::memcpy(states[1].data(), out[2].GetTensorData<float>(), 1280 * sizeof(float));
        // The chosen token's softmax probability is 1 / sum. Subtracting the largest score keeps
        // every exponent at or below zero, so exp cannot overflow; two equal scores alone give 1 /
        // 2. Nothing else uses the result, hence DoNotOptimize.
        double sum = 0;
        for (std::size_t i = 0; i + 5 < count; ++i) sum += std::exp(logits[i] - logits[token]);
        benchmark::DoNotOptimize(1.0 / sum);
        ++tokens;
        ++symbols;
        last = static_cast<std::int32_t>(token);
      }
      if (duration > 0) {
        t += static_cast<std::int64_t>(duration);
        symbols = 0;
      } else if (token == kBlank || symbols >= 10) {
        // Reached with a duration of zero, after a blank or the tenth token in a row without an
        // advance. Forcing one frame here guarantees that the loop ends.
        ++t;
        symbols = 0;
      }
    }
    return tokens;
  }
};

void BM_DirectOnnxRuntime(benchmark::State& state) {
  static DirectDecoder* const direct = new DirectDecoder();  // sessions live until exit, like the engine's
  std::size_t tokens = 0;
  for (auto _ : state) tokens = direct->decode(jfk());
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_DirectOnnxRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
