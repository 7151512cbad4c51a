#include "cpu/cpu_baseline.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillon {
namespace {

TEST(CpuBaseline, NamesWhatIsMissingInBaselineOrder) {
  struct Case {
    std::string baseline;
    std::set<std::string, std::less<>> present;
    std::string error;  // empty: supported
  };
  const Case cases[] = {
      {"sse4.2,avx,f16c,fma,avx2,bmi2", {"sse4.2", "avx", "f16c", "fma", "avx2", "bmi2"}, ""},
      {"", {}, ""},  // built for this machine: nothing to ask
      {"sse4.2,avx,f16c,fma,avx2,bmi2", {"sse4.2", "avx", "f16c", "bmi2"},
       "local speech engines unavailable: this processor lacks FMA, AVX2 (they need SSE4.2, AVX, F16C, FMA, AVX2, "
       "BMI2); choose a cloud engine"},
      {"avx,,avx2", {}, "local speech engines unavailable: this processor lacks AVX, AVX2 (they need AVX, AVX2); "
                        "choose a cloud engine"},
  };
  for (const Case& c : cases) {
    const Status status =
        check_cpu_baseline(c.baseline, [&](std::string_view name) { return c.present.contains(name); });
    EXPECT_EQ(status ? std::string() : status.error(), c.error) << c.baseline;
  }
}

// The whisper smoke test runs the local engine on this machine, so the probe must find the baseline here.
TEST(CpuBaseline, ThisMachineRunsTheLocalEngines) {
  const Status& support = local_engine_cpu_support();
  EXPECT_TRUE(support) << support.error();
}

}  // namespace
}  // namespace quillon
