// One network of the Parakeet model run by ONNX Runtime on the CPU provider.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "parakeet/parakeet_networks.h"
#include "util/result.h"

namespace quillon {

// A session over `file` with `intra_op_threads` threads for one operation; the error is ONNX Runtime's
// text. The network is not safe for concurrent runs: its owner serialises them.
Result<std::unique_ptr<ParakeetNetwork>> load_onnx_network(const std::filesystem::path& file, int intra_op_threads);

}  // namespace quillon
