/*
 * Checks stamps by their differences and lower bound, since absolute values depend on when the
 * process first asked, and durations against a table of exact texts.
 */
#include "clock/stamps.h"

#include <gtest/gtest.h>

#include <utility>

namespace quillon {
namespace {

TEST(Stamps, AreNeverZeroAndCountFromOneOrigin) {
  const std::uint64_t first = now_ms_stamp();
  EXPECT_GE(first, 1u);
  const auto now = std::chrono::steady_clock::now();
  // Adding whole milliseconds shifts the truncated count by exactly that many, wherever `now`
  // falls within its own millisecond.
  EXPECT_EQ(ms_stamp_of(now + std::chrono::milliseconds(250)) - ms_stamp_of(now), 250u);
  EXPECT_EQ(ms_stamp_of(now - std::chrono::hours(24 * 365)), 1u);
}

TEST(Stamps, DurationsAreShownInTheLargestWholeUnit) {
  using std::chrono::nanoseconds;
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0ns"},         {15, "15ns"},        {800'000, "800µs"},      {1'500, "1.5µs"},
      {12'500'000, "12.5ms"}, {1'250'000'000, "1.25s"}, {2'000'000'001, "2.000000001s"}, {-5, "0ns"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(format_duration(nanoseconds(ns)), text) << ns;
}

}  // namespace
}  // namespace quillon
