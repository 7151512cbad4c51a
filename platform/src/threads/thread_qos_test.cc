#include "threads/thread_qos.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace quillon {
namespace {

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Each case runs on a fresh thread, so the test process keeps its own nice value.
TEST(ThreadQosTest, OnlyUtilityMakesTheThreadNicer) {
  const struct {
    ThreadQos qos;
    int step;
  } cases[] = {{ThreadQos::UserInteractive, 0}, {ThreadQos::UserInitiated, 0}, {ThreadQos::Utility, kUtilityNiceStep}};
  const int own_before = own_nice();
  for (const auto& c : cases) {
    int before = 0;
    int after = 0;
    std::jthread([&] {
      before = own_nice();
      set_thread_qos(c.qos);
      after = own_nice();
    }).join();
    EXPECT_EQ(after, std::min(before + c.step, 19)) << static_cast<int>(c.qos);
  }
  EXPECT_EQ(own_nice(), own_before);
}

}  // namespace
}  // namespace quillon
