/*
 * Checks the parser on a table of texts, then the environment reader on a set and an unset
 * variable. The fallback is 400 in both, and no accepted text stands for 400, so a refusal can't
 * pass for a parsed number.
 */
#include "listening/millis_variable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

TEST(MillisVariable, DigitsWithAnOptionalPlusElseTheDefault) {
  struct Case {
    std::optional<std::string> text;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"250", 250},
      {"+250", 250},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 400},  // beyond 64 bits
      {"99999999999999999999999", 400},
      {"-250", 400},
      {"++250", 400},
      {"+", 400},
      {"", 400},
      {" 250", 400},
      {"250ms", 400},
      {"2.5", 400},
      {"abc", 400},
      {std::nullopt, 400},
  };
  for (const Case& c : cases) {
    // The view points into the table's own string, which outlives the call.
    const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(parse_millis(text, 400), c.expected) << (c.text ? *c.text : "(unset)");
  }
}

TEST(MillisVariable, ReadsTheEnvironment) {
  {
    test::ScopedEnv env(kStreamBudgetVariable, "+250");
    EXPECT_EQ(millis_variable(kStreamBudgetVariable, kDefaultStreamBudgetMs), 250u);
  }
  // Unsetting the variable explicitly keeps the result independent of the environment the test was
  // started from.
  test::ScopedEnv unset(kStreamBudgetVariable, std::nullopt);
  EXPECT_EQ(millis_variable(kStreamBudgetVariable, kDefaultStreamBudgetMs), 400u);
}

}  // namespace
}  // namespace quillon
