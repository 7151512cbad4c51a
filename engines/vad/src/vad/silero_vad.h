// The Silero v5 voice-activity model on ONNX Runtime. The model is built into the program and loaded
// once per process; every segmenter runs its own `SileroVad` over it, with its own recurrent state.
// ONNX Runtime allows one session to run from several threads at once, so the model needs no lock.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "util/result.h"
#include "vad/speech_probability.h"

namespace quillon {

// The ONNX bytes of silero_vad_v5.onnx, assembled into the program's read-only data.
std::span<const std::byte> silero_model_bytes();

class SileroModel {
 public:
  // Samples before the frame that the model reads as context (the previous frame's tail).
  static constexpr std::size_t kContextSamples = 64;
  static constexpr std::size_t kInputSamples = kContextSamples + SpeechProbability::kFrameSamples;
  // The recurrent state, [2, 1, 128].
  static constexpr std::size_t kStateValues = 2 * 1 * 128;

  // The built-in model, loaded on the first call; every later call answers the same model, or the
  // same error when it could not be loaded.
  static Result<std::shared_ptr<const SileroModel>> shared();
  // A model from ONNX bytes, which need to live only during the call. Errors start with "vad: ".
  static Result<std::shared_ptr<const SileroModel>> load(std::span<const std::byte> onnx);

  ~SileroModel();
  SileroModel(const SileroModel&) = delete;
  SileroModel& operator=(const SileroModel&) = delete;

  // One inference: the speech probability of the frame in `input` (context first) and the state that
  // follows `state`. Safe to call from several threads at once.
  Result<float> run(std::span<const float, kInputSamples> input, std::span<const float, kStateValues> state,
                    std::span<float, kStateValues> next_state) const;

 private:
  struct Runtime;
  explicit SileroModel(std::unique_ptr<Runtime> runtime);
  std::unique_ptr<Runtime> runtime_;
};

// One stream's view of the model: its recurrent state and the context carried from frame to frame.
class SileroVad final : public SpeechProbability {
 public:
  explicit SileroVad(std::shared_ptr<const SileroModel> model);

  float score(std::span<const float, kFrameSamples> frame) override;

 private:
  std::shared_ptr<const SileroModel> model_;
  std::array<float, SileroModel::kInputSamples> input_{};
  std::array<float, SileroModel::kStateValues> state_{};
  std::array<float, SileroModel::kStateValues> next_state_{};
  bool failure_logged_ = false;
};

}  // namespace quillon
