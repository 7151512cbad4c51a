// The seam between the Parakeet decoder and whatever runs its three networks: named tensors in, named
// tensors out. ONNX Runtime runs them in the program (onnx_network.h); tests script them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/result.h"

namespace quillon {

// A borrowed tensor: the caller keeps shape and values alive for the call.
struct TensorView {
  using Values = std::variant<std::span<const float>, std::span<const std::int64_t>, std::span<const std::int32_t>>;
  std::span<const std::int64_t> shape;
  Values values;
};

// An owned tensor, row-major.
struct Tensor {
  using Values = std::variant<std::vector<float>, std::vector<std::int64_t>, std::vector<std::int32_t>>;
  std::vector<std::int64_t> shape;
  Values values;

  TensorView view() const {
    return {shape, std::visit([](const auto& v) { return TensorView::Values(std::span<const typename std::decay_t<decltype(v)>::value_type>(v)); }, values)};
  }
  // The values as `T`, or null when they hold another element type.
  template <typename T>
  const std::vector<T>* as() const { return std::get_if<std::vector<T>>(&values); }
  // Replaces the values, reusing the buffer when the element type stays the same.
  template <typename T>
  void assign(const T* data, std::size_t count) {
    if (auto* same = std::get_if<std::vector<T>>(&values)) {
      same->assign(data, data + count);
    } else {
      values = std::vector<T>(data, data + count);
    }
  }
};

struct NamedInput {
  const char* name;
  TensorView value;
};

class ParakeetNetwork {
 public:
  virtual ~ParakeetNetwork() = default;
  // Runs the network once and fills `outputs[i]` with the output called `output_names[i]` (the two
  // spans are of one length). The tensors of `outputs` are reused between calls, so a step of the
  // decode loop allocates nothing once they have grown. An error is the runtime's own text.
  virtual Status run(std::span<const NamedInput> inputs, std::span<const char* const> output_names,
                     std::span<Tensor> outputs) = 0;
};

struct ParakeetNetworks {
  std::unique_ptr<ParakeetNetwork> preprocessor;
  std::unique_ptr<ParakeetNetwork> encoder;
  std::unique_ptr<ParakeetNetwork> decoder_joint;
};

}  // namespace quillon
