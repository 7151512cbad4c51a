// ONNX Runtime runs the Silero v5 voice-activity model on one frame of silence.
#include <onnxruntime_cxx_api.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Runs the voice-activity model once on an all-zero frame with an all-zero state, and checks the
// form of the answer: a score from 0 to 1 and a new state shaped like the one passed in. The input
// tensors wrap the local buffers without copying them, so those buffers must stay alive and
// unmoved until Run returns.
TEST(OnnxRuntime, SileroVadScoresAZeroFrame) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "deps-test");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, QUILLON_SILERO_VAD_MODEL, options);

  constexpr int64_t kContext = 64, kFrame = 512;
  // 64 context samples plus 512 frame samples give 576 values, matching input_shape {1, 576}.
  std::vector<float> input(kContext + kFrame, 0.0f);
  std::vector<float> state(2 * 1 * 128, 0.0f);
  int64_t sample_rate = 16000;
  const std::array<int64_t, 2> input_shape{1, kContext + kFrame};
  const std::array<int64_t, 3> state_shape{2, 1, 128};

  const auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The sample rate is a scalar: one element with a null shape of zero dimensions.
  std::array<Ort::Value, 3> inputs{
      Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), input_shape.data(), input_shape.size()),
      Ort::Value::CreateTensor<float>(mem, state.data(), state.size(), state_shape.data(), state_shape.size()),
      Ort::Value::CreateTensor<int64_t>(mem, &sample_rate, 1, nullptr, 0)};
  // Names pair with values by position, so this order must match the inputs array.
  const std::array<const char*, 3> input_names{"input", "state", "sr"};
  const std::array<const char*, 2> output_names{"output", "stateN"};

  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                             output_names.data(), output_names.size());
  ASSERT_EQ(outputs.size(), 2u);
  const float probability = outputs[0].GetTensorData<float>()[0];
  EXPECT_GE(probability, 0.0f);
  EXPECT_LE(probability, 1.0f);
  EXPECT_EQ(outputs[1].GetTensorTypeAndShapeInfo().GetShape(), (std::vector<int64_t>{2, 1, 128}));
}

}  // namespace
