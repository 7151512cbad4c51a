#include "vad/silero_vad.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "logging/log_line.h"
#include "onnx/onnx_environment.h"

namespace quillon {

namespace {

constexpr std::int64_t kSampleRate = 16000;
constexpr std::array<const char*, 3> kInputNames{"input", "state", "sr"};
constexpr std::array<const char*, 2> kOutputNames{"output", "stateN"};
constexpr std::array<std::int64_t, 2> kInputShape{1, static_cast<std::int64_t>(SileroModel::kInputSamples)};
constexpr std::array<std::int64_t, 3> kStateShape{2, 1, 128};
constexpr std::array<std::int64_t, 2> kOutputShape{1, 1};

}  // namespace

struct SileroModel::Runtime {
  // Run is not const in the C++ wrapper, yet ONNX Runtime documents it as safe to call on one
  // session from several threads at once.
  mutable Ort::Session session;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
};

SileroModel::SileroModel(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
SileroModel::~SileroModel() = default;

Result<std::shared_ptr<const SileroModel>> SileroModel::load(std::span<const std::byte> onnx) {
  if (onnx.empty()) return make_error(std::string("vad: the Silero model is empty"));
  try {
    Ort::SessionOptions options;
    options.SetLogSeverityLevel(ORT_LOGGING_LEVEL_ERROR);
    // One frame is a few microseconds of work: thread pools would only add hand-offs, and each
    // segmenter already runs on its own thread.
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ORT_SEQUENTIAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    Ort::Session session(onnx_environment(), onnx.data(), onnx.size(), options);

    auto names_match = [](const std::vector<Ort::AllocatedStringPtr>& have, auto want) {
      if (have.size() != want.size()) return false;
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::string(have[i].get()) != want[i]) return false;
      }
      return true;
    };
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<Ort::AllocatedStringPtr> inputs, outputs;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i) inputs.push_back(session.GetInputNameAllocated(i, allocator));
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) outputs.push_back(session.GetOutputNameAllocated(i, allocator));
    if (!names_match(inputs, kInputNames) || !names_match(outputs, kOutputNames)) {
      return make_error(std::string("vad: not a Silero v5 model (inputs input, state, sr; outputs output, stateN)"));
    }
    auto runtime = std::make_unique<Runtime>(Runtime{std::move(session)});
    return std::shared_ptr<const SileroModel>(new SileroModel(std::move(runtime)));
  } catch (const std::exception& error) {
    return make_error("vad: cannot load the Silero model: " + std::string(error.what()));
  }
}

Result<std::shared_ptr<const SileroModel>> SileroModel::shared() {
  // Never destroyed: segmenters may still hold the model while static destructors run, and ONNX
  // Runtime's own statics may be gone by then.
  static const auto* const model = new Result<std::shared_ptr<const SileroModel>>(load(silero_model_bytes()));
  return *model;
}

Result<float> SileroModel::run(std::span<const float, kInputSamples> input, std::span<const float, kStateValues> state,
                               std::span<float, kStateValues> next_state) const {
  try {
    std::int64_t sample_rate = kSampleRate;
    float probability = 0.0f;
    // The tensors only view the caller's buffers; ONNX Runtime reads the inputs without writing them.
    std::array<Ort::Value, 3> inputs{
        Ort::Value::CreateTensor<float>(runtime_->memory, const_cast<float*>(input.data()), input.size(),
                                        kInputShape.data(), kInputShape.size()),
        Ort::Value::CreateTensor<float>(runtime_->memory, const_cast<float*>(state.data()), state.size(),
                                        kStateShape.data(), kStateShape.size()),
        Ort::Value::CreateTensor<std::int64_t>(runtime_->memory, &sample_rate, 1, nullptr, 0)};
    std::array<Ort::Value, 2> outputs{
        Ort::Value::CreateTensor<float>(runtime_->memory, &probability, 1, kOutputShape.data(), kOutputShape.size()),
        Ort::Value::CreateTensor<float>(runtime_->memory, next_state.data(), next_state.size(), kStateShape.data(),
                                        kStateShape.size())};
    runtime_->session.Run(Ort::RunOptions{nullptr}, kInputNames.data(), inputs.data(), inputs.size(),
                          kOutputNames.data(), outputs.data(), outputs.size());
    return probability;
  } catch (const std::exception& error) {
    return make_error("vad: Silero inference failed: " + std::string(error.what()));
  }
}

SileroVad::SileroVad(std::shared_ptr<const SileroModel> model) : model_(std::move(model)) {}

float SileroVad::score(std::span<const float, kFrameSamples> frame) {
  std::copy(frame.begin(), frame.end(), input_.begin() + SileroModel::kContextSamples);
  auto probability = model_->run(input_, state_, next_state_);
  // The frame's tail is the next frame's context, whether or not this frame could be judged.
  std::copy(input_.end() - SileroModel::kContextSamples, input_.end(), input_.begin());
  if (!probability) {
    if (!failure_logged_) log_line(probability.error());
    failure_logged_ = true;
    return 0.0f;
  }
  state_.swap(next_state_);
  const float p = *probability;
  return std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
}

}  // namespace quillon
