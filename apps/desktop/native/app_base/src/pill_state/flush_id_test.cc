/*
 * Takes ids from four threads at once and checks that no two are equal and that each thread sees
 * its own ids rise.
 */
#include "pill_state/flush_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace quillon {
namespace {

TEST(FlushIds, ConcurrentTakersNeverShareAnId) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<FlushId>> taken(kThreads);
  {
    std::vector<std::jthread> takers;
    for (int t = 0; t < kThreads; ++t)
      takers.emplace_back([&mine = taken[t]] {
        for (int i = 0; i < kEach; ++i) mine.push_back(next_flush_id());
      });
  }
  // Leaving the block above joined every jthread, so the vectors have no writer left when they are
  // read here.
  std::vector<FlushId> all;
  for (const std::vector<FlushId>& mine : taken) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_GT(all.front(), 0u) << "0 is never an id";
}

}  // namespace
}  // namespace quillon
