/*
 * Takes one worker through its whole life in a group: named, stopped out of an hour-long wait,
 * joined, and its successor refused.
 */
#include "concurrency/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <latch>
#include <optional>
#include <string>

namespace quillon {
namespace {

TEST(WorkerGroup, ANamedThreadStopsOutOfItsWaitIsJoinedAndNothingStartsAfter) {
  WorkerGroup group;
  // Orders the worker's write of `name` before the test's read, and keeps the stop from being
  // requested before the thread has named itself.
  std::latch named(1);
  std::string name;
  std::optional<bool> waited;
  ASSERT_TRUE(group.start("ql-test-worker-long-name", "spawn test", [&](std::stop_token stop) {
    char buffer[16] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name = buffer;
    named.count_down();
    waited = wait_unless_stopped(stop, std::chrono::hours(1));
  }));
  named.wait();
  EXPECT_EQ(name, "ql-test-worker-");
  group.stop_and_join();
  EXPECT_EQ(waited, false);
  EXPECT_EQ(group.size(), 0u);
  bool ran = false;
  EXPECT_FALSE(group.start("late", "spawn late", [&](std::stop_token) { ran = true; }));
  group.stop_and_join();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillon
