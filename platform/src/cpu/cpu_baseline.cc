#include "cpu/cpu_baseline.h"

#include <cctype>
#include <string>

#include "logging/log_line.h"

#ifndef QUILLON_CPU_BASELINE
#define QUILLON_CPU_BASELINE ""
#endif

namespace quillon {
namespace {

std::string upper(std::string_view name) {
  std::string text(name);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// __builtin_cpu_supports takes only literals. It also asks the kernel whether it saves the AVX
// registers, so a processor with AVX under a system that leaves them off counts as without.
bool this_cpu_has(std::string_view name) {
  __builtin_cpu_init();
  if (name == "sse4.2") return __builtin_cpu_supports("sse4.2");
  if (name == "avx") return __builtin_cpu_supports("avx");
  if (name == "avx2") return __builtin_cpu_supports("avx2");
  if (name == "fma") return __builtin_cpu_supports("fma");
  if (name == "f16c") return __builtin_cpu_supports("f16c");
  if (name == "bmi2") return __builtin_cpu_supports("bmi2");
  if (name == "avx512f") return __builtin_cpu_supports("avx512f");
  return false;  // a feature this check cannot confirm is one the engines cannot rely on
}

}  // namespace

Status check_cpu_baseline(std::string_view baseline, const std::function<bool(std::string_view)>& has_feature) {
  std::string missing;
  std::string needed;
  while (!baseline.empty()) {
    const std::size_t comma = baseline.find(',');
    const std::string_view name = baseline.substr(0, comma);
    baseline = comma == std::string_view::npos ? std::string_view() : baseline.substr(comma + 1);
    if (name.empty()) continue;
    needed += (needed.empty() ? "" : ", ") + upper(name);
    if (!has_feature(name)) missing += (missing.empty() ? "" : ", ") + upper(name);
  }
  if (missing.empty()) return ok_status();
  return make_error("local speech engines unavailable: this processor lacks " + missing + " (they need " + needed +
                    "); choose a cloud engine");
}

const Status& local_engine_cpu_support() {
  static const Status support = check_cpu_baseline(QUILLON_CPU_BASELINE, this_cpu_has);
  return support;
}

void report_local_engine_cpu_support() {
  if (const Status& support = local_engine_cpu_support(); !support) log_line("stt: " + support.error());
}

}  // namespace quillon
