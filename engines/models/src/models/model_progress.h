// What a model-file preparer tells its caller while it works: a stage step when it starts on a file
// (hashing, unpacking), or a download step after each piece of a transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace quillon {

struct ModelStageStep {
  std::string file;
};

struct ModelDownloadStep {
  std::string file;
  std::uint64_t done = 0;   // bytes received so far
  std::uint64_t total = 0;  // the announced length, 0 when unknown
};

using ModelProgress = std::variant<ModelStageStep, ModelDownloadStep>;

// Called on the preparer's own thread.
using ModelProgressCallback = std::function<void(const ModelProgress&)>;

}  // namespace quillon
