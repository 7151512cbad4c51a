// Waiting, in tests, for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillon::test {

// True once `condition` holds, checked every `poll`; false once `timeout` has passed, which only a
// fault reaches: the code under test never waits on this clock.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (poll.count() > 0)
      std::this_thread::sleep_for(poll);
    else
      std::this_thread::yield();
  }
  return true;
}

}  // namespace quillon::test
