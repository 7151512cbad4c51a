/*
 * Checks which texts the parser accepts, then that a threshold object reads its source once and
 * logs only an accepted override.
 */
#include "capture/min_rms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon {
namespace {

TEST(MinRmsTest, AcceptsDecimalNumbersFromZeroToATenth) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  const Case cases[] = {
      {"0.02", 0.02f}, {"0", 0.0f},   {"0.1", 0.1f},         {"+0.05", 0.05f},      {"1e-2", 0.01f},
      {"0.5", {}},     {"-0.1", {}},  {"abc", {}},           {"", {}},              {"0.02x", {}},
      {" 0.02", {}},   {"nan", {}},   {"inf", {}},           {"+-0.01", {}},        {"0.1000001", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Text and literal round to the same nearest float, so "0.1" passes at the very limit. Floats
    // near 0.1 lie about 7.5e-9 apart, so "0.1000001" stays above it and is refused.
    EXPECT_EQ(parse_min_rms(c.text), c.value);
  }
}

TEST(MinRmsTest, WorkedOutOnceAndAnOverrideLoggedOnce) {
  struct Case {
    std::optional<std::string> env;
    float value;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"0.02", 0.02f, {"capture: MIN_RMS overridden to 0.02"}},
      {"0.5", 0.005f, {}},
      {"-0.1", 0.005f, {}},
      {"abc", 0.005f, {}},
      {std::nullopt, 0.005f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("unset"));
    std::optional<std::string> env = c.env;
    int reads = 0;
    std::vector<std::string> logs;
    // The reader captures `env` by reference, so a second read would pick up the later "0.07" and
    // also raise the count.
    MinRmsOnce threshold([&] { ++reads; return env; }, [&](std::string_view line) { logs.emplace_back(line); });
    EXPECT_EQ(threshold.get(), c.value);
    // Later changes of the variable have no effect.
    env = "0.07";
    EXPECT_EQ(threshold.get(), c.value);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(logs, c.logs);
  }
}

}  // namespace
}  // namespace quillon
