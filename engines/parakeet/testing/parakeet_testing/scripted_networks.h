// Test networks for the Parakeet decoder: each run hands its inputs, by name, to a function the test
// writes, which fills the outputs it wants by name.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parakeet/parakeet_decode.h"
#include "parakeet/parakeet_networks.h"

namespace quillon::test {

inline Tensor floats(std::vector<std::int64_t> shape, std::vector<float> values) {
  return Tensor{std::move(shape), std::move(values)};
}
inline Tensor int64s(std::vector<std::int64_t> shape, std::vector<std::int64_t> values) {
  return Tensor{std::move(shape), std::move(values)};
}

class ScriptedNetwork final : public ParakeetNetwork {
 public:
  using Inputs = std::map<std::string, TensorView>;
  using Outputs = std::map<std::string, Tensor>;
  using Body = std::function<Status(const Inputs&, Outputs&)>;

  explicit ScriptedNetwork(Body body) : body_(std::move(body)) {}

  Status run(std::span<const NamedInput> inputs, std::span<const char* const> output_names,
             std::span<Tensor> outputs) override {
    Inputs by_name;
    for (const NamedInput& input : inputs) by_name.emplace(input.name, input.value);
    Outputs filled;
    QUILLON_TRY(body_(by_name, filled));
    for (std::size_t i = 0; i < output_names.size(); ++i) {
      auto found = filled.find(output_names[i]);
      outputs[i] = found == filled.end() ? Tensor{} : std::move(found->second);
    }
    return ok_status();
  }

 private:
  Body body_;
};

template <typename T>
std::vector<T> values_of(const TensorView& view) {
  const auto& values = std::get<std::span<const T>>(view.values);
  return std::vector<T>(values.begin(), values.end());
}

// One scripted joint-decoder answer: the token and duration it picks, and the token's probability
// (above 0.5: a second token carries the rest). `logits`, when given, is sent as is.
struct JointStep {
  JointStep(std::uint32_t token, std::size_t duration, float probability = 1.0f)
      : token(token), duration(duration), probability(probability) {}
  explicit JointStep(std::vector<float> logits) : logits(std::move(logits)) {}

  std::uint32_t token = 0;
  std::size_t duration = 1;
  float probability = 1.0f;
  std::optional<std::vector<float>> logits;
};

// What the decoder sent on one joint-decoder run: the frame (the encoder stub writes each frame's
// index into its values), the target token, and the first value of each state.
struct JointCall {
  std::size_t frame = 0;
  std::int32_t target = 0;
  float state_1 = 0.0f;
  float state_2 = 0.0f;

  friend bool operator==(const JointCall&, const JointCall&) = default;
};

// Three scripted networks: the preprocessor records the sample count; the encoder gives `frames`
// frames of two values each (both the frame's index) and `encoded_length`; the joint decoder answers
// with `steps` in order (from the first step at each decode), then with the blank and duration 1, and gives states filled with its run
// number (1, 2, ...). Any body can be replaced before `networks()` is called.
struct ScriptedModel {
  ScriptedModel() = default;
  ScriptedModel(const ScriptedModel&) = delete;  // the bodies record into this object
  ScriptedModel& operator=(const ScriptedModel&) = delete;

  std::size_t token_logits = 11;
  std::uint32_t blank = 6;
  std::int64_t frames = 4;
  std::int64_t encoded_length = 4;
  std::vector<JointStep> steps;

  std::vector<std::int64_t> sample_counts;
  std::vector<JointCall> calls;
  std::size_t decode_step = 0;  // the joint decoder's runs since the decode began

  ScriptedNetwork::Body preprocessor = [this](const ScriptedNetwork::Inputs& in, ScriptedNetwork::Outputs& out) {
    sample_counts.push_back(in.at("waveforms").shape[1]);
    out["features"] = floats({1, 128, 1}, std::vector<float>(128, 0.0f));
    out["features_lens"] = int64s({1}, {1});
    return ok_status();
  };
  ScriptedNetwork::Body encoder = [this](const ScriptedNetwork::Inputs&, ScriptedNetwork::Outputs& out) {
    std::vector<float> values;
    for (int d = 0; d < 2; ++d) {
      for (std::int64_t t = 0; t < frames; ++t) values.push_back(static_cast<float>(t));
    }
    out["outputs"] = floats({1, 2, frames}, std::move(values));
    out["encoded_lengths"] = int64s({1}, {encoded_length});
    return ok_status();
  };
  ScriptedNetwork::Body joint = [this](const ScriptedNetwork::Inputs& in, ScriptedNetwork::Outputs& out) {
    calls.push_back({static_cast<std::size_t>(values_of<float>(in.at("encoder_outputs")).at(0)),
                     values_of<std::int32_t>(in.at("targets")).at(0),
                     values_of<float>(in.at("input_states_1")).at(0),
                     values_of<float>(in.at("input_states_2")).at(0)});
    const std::size_t step_index = decode_step++;
    const JointStep step = step_index < steps.size() ? steps[step_index] : JointStep(blank, 1);
    std::vector<float> logits = step.logits ? *step.logits : logits_for(step);
    const auto count = static_cast<std::int64_t>(logits.size());
    out["outputs"] = floats({1, 1, 1, count}, std::move(logits));
    const auto run = static_cast<float>(calls.size());
    out["output_states_1"] = floats({2, 1, 640}, std::vector<float>(kParakeetStateValues, run));
    out["output_states_2"] = floats({2, 1, 640}, std::vector<float>(kParakeetStateValues, -run));
    return ok_status();
  };

  std::vector<float> logits_for(const JointStep& step) const {
    std::vector<float> logits(token_logits + kParakeetDurations, 0.0f);
    for (std::size_t i = 0; i < token_logits; ++i) logits[i] = -std::numeric_limits<float>::infinity();
    logits[step.token] = 0.0f;
    if (step.probability < 1.0f) {
      // softmax: 1 / (1 + e^x) = p for the one other token at x
      logits[(step.token + 1) % token_logits] = std::log((1.0f - step.probability) / step.probability);
    }
    logits[token_logits + step.duration] = 1.0f;
    return logits;
  }

  ParakeetNetworks networks() {
    auto starts_a_decode = [this, body = preprocessor](const ScriptedNetwork::Inputs& in, ScriptedNetwork::Outputs& out) {
      decode_step = 0;
      return body(in, out);
    };
    return {std::make_unique<ScriptedNetwork>(starts_a_decode), std::make_unique<ScriptedNetwork>(encoder),
            std::make_unique<ScriptedNetwork>(joint)};
  }
};

}  // namespace quillon::test
