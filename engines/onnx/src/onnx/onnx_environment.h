// The process's one ONNX Runtime environment, shared by every ONNX model the program runs. The
// runtime's telemetry stays off: it would write an identifier under ~/.cache and send events to
// Microsoft's collector a few seconds after the environment is made.
#pragma once

#include <onnxruntime_cxx_api.h>

namespace quillon {

// Made on first use and never destroyed: a session must not outlive it, and sessions are held by
// engines that may be released during exit. Throws Ort::Exception when the runtime cannot make it.
Ort::Env& onnx_environment();

}  // namespace quillon
