/*
 * Checks parsing and ordering of versions on literal texts. Comparisons run through a helper that
 * parses both sides first, so a refused text is reported by name instead of being compared.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// After a failed parse it returns 0 rather than dereferencing an empty optional, so a strict less
// or greater expectation fails as well.
int compare(const char* a, const char* b) {
  const auto x = parse_semver(a), y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  return x && y ? compare_semver(*x, *y) : 0;
}

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each strictly below the next.
  const char* ascending[] = {
      "0.1.3-rc.1", "0.1.3", "0.1.10", "0.2.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  // Neighbours are compared both ways round. 0.1.3 before 0.1.10 would fail if numbers were
  // compared as text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(compare(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare("1.2.3+build.7", "1.2.3"), 0);
  EXPECT_EQ(compare("1.2.3-x-y.4", "1.2.3-x-y.4+z"), 0);
}

TEST(SemVer, RefusesOtherTexts) {
  for (const char* text : {"", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.x",
                           "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+", "1.2.3+a..b", "-1.2.3",
                           "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << "\"" << text << "\"";
  }
  // 2^64-1 still fits, while one more is refused above.
  const auto big = parse_semver("18446744073709551615.0.0-0.a-1+001");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->major, 18446744073709551615u);
  EXPECT_EQ(big->prerelease, (std::vector<std::string>{"0", "a-1"}));
}

}  // namespace
}  // namespace quillon
