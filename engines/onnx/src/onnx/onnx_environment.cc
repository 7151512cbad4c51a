#include "onnx/onnx_environment.h"

#include <cstdlib>

namespace quillon {

Ort::Env& onnx_environment() {
  static Ort::Env* const env = [] {
    // The runtime starts its telemetry while it makes the environment, before any call on the
    // environment could stop it; only this variable, read at that moment, keeps it from starting.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    auto* made = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "quillon");
    made->DisableTelemetryEvents();
    return made;
  }();
  return *env;
}

}  // namespace quillon
