/*
 * Runs a network through ONNX Runtime behind the ParakeetNetwork interface. load_onnx_network
 * opens a session in the shared environment and gives it to an OnnxNetwork; each run wraps the
 * caller's inputs as tensors, lets the session make the outputs and reads them into the caller's
 * tensors. Both turn exceptions derived from std::exception into error results. A run uses scratch
 * lists held by the object, so two runs on one object must not overlap.
 */
#include "parakeet/onnx_network.h"

#include <onnxruntime_cxx_api.h>

#include <exception>
#include <utility>
#include <vector>

#include "onnx/onnx_environment.h"

namespace quillon {
namespace {

// The tensor borrows `values` and does not own them: they must stay in place until the run is
// over. ONNX Runtime throws if the shape needs more elements than there are.
template <typename T>
Ort::Value tensor_over(const OrtMemoryInfo* memory, std::span<const T> values, std::span<const std::int64_t> shape) {
  // ONNX Runtime takes input buffers as writable but only reads them.
  return Ort::Value::CreateTensor<T>(memory, const_cast<T*>(values.data()), values.size(), shape.data(), shape.size());
}

class OnnxNetwork final : public ParakeetNetwork {
 public:
  explicit OnnxNetwork(Ort::Session session)
      : session_(std::move(session)), memory_(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)) {}

  // `outputs` needs a slot for each name, in the same order. After an error the earlier slots may
  // already hold results of this run.
  Status run(std::span<const NamedInput> inputs, std::span<const char* const> output_names,
             std::span<Tensor> outputs) override {
    try {
      // Cleared at the start, not the end, so that what a failed run left behind cannot mix with
      // this one.
      input_names_.clear();
      input_values_.clear();
      for (const NamedInput& input : inputs) {
        input_names_.push_back(input.name);
        // The type held by the variant picks the element type of the tensor.
        input_values_.push_back(std::visit(
            [&](auto values) { return tensor_over(memory_, values, input.value.shape); }, input.value.values));
      }
      output_values_.clear();
      // A null value makes Run allocate that output itself, so its shape need not be known
      // beforehand.
      for (std::size_t i = 0; i < output_names.size(); ++i) output_values_.emplace_back(nullptr);
      session_.Run(Ort::RunOptions{nullptr}, input_names_.data(), input_values_.data(), input_values_.size(),
                   output_names.data(), output_values_.data(), output_values_.size());
      for (std::size_t i = 0; i < output_names.size(); ++i) {
        QUILLON_TRY(read_output(output_names[i], output_values_[i], outputs[i]));
      }
      return ok_status();
    } catch (const std::exception& e) {
      return make_error(std::string(e.what()));
    }
  }

 private:
  static Status read_output(const char* name, const Ort::Value& value, Tensor& out) {
    if (!value.IsTensor()) return make_error(std::string("output ") + name + " is not a tensor");
    const auto info = value.GetTensorTypeAndShapeInfo();
    out.shape = info.GetShape();
    // The product of the dimensions: 1 for a scalar, whose shape is empty, and 0 if one dimension
    // is 0.
    const std::size_t count = info.GetElementCount();
    // GetTensorData converts nothing, so the type it is asked for has to be the one the tensor
    // stores.
    switch (info.GetElementType()) {
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
        out.assign(value.GetTensorData<float>(), count);
        return ok_status();
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
        out.assign(value.GetTensorData<std::int64_t>(), count);
        return ok_status();
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
        out.assign(value.GetTensorData<std::int32_t>(), count);
        return ok_status();
      default:
        return make_error(std::string("output ") + name + " has the unsupported element type " +
                          std::to_string(static_cast<int>(info.GetElementType())));
    }
  }

  Ort::Session session_;
  // Tells ONNX Runtime that the input buffers lie in CPU memory.
  Ort::MemoryInfo memory_;
  // Scratch of one run, kept to spare the decode loop its allocations.
  std::vector<const char*> input_names_;
  std::vector<Ort::Value> input_values_;
  std::vector<Ort::Value> output_values_;
};

}  // namespace

Result<std::unique_ptr<ParakeetNetwork>> load_onnx_network(const std::filesystem::path& file, int intra_op_threads) {
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(intra_op_threads);
    // Opening the session reads the model, so a missing or malformed file throws here and becomes
    // the error below.
    Ort::Session session(onnx_environment(), file.c_str(), options);
    return std::unique_ptr<ParakeetNetwork>(std::make_unique<OnnxNetwork>(std::move(session)));
  } catch (const std::exception& e) {
    return make_error(std::string(e.what()));
  }
}

}  // namespace quillon
