// Whether this processor can run the local speech engines. Their ggml code is built for a fixed
// instruction baseline; on a processor without it the first instruction beyond it would end the
// process, so the engines are refused with a message before ggml runs.
#pragma once

#include <functional>
#include <string_view>

#include "util/result.h"

namespace quillon {

// `baseline` lists features as GCC's __builtin_cpu_supports names them, comma-separated ("avx2,fma");
// an empty list asks for nothing (a build for this machine only). The error names what is missing.
Status check_cpu_baseline(std::string_view baseline, const std::function<bool(std::string_view)>& has_feature);

// The check for the baseline this program was built with, on this processor; answered once per run.
const Status& local_engine_cpu_support();

// Logs one "stt: " line when the local engines cannot run here.
void report_local_engine_cpu_support();

}  // namespace quillon
