// A WaitClock (concurrency/channel.h) in the test's hands: it stands still until the test advances it,
// and every receive waiting on it then looks at its deadline again. Test code only.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "concurrency/channel.h"

namespace quillon::test {

class ManualWaitClock final : public WaitClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void advance(std::chrono::milliseconds by) {
    std::vector<std::stop_source> waiting;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      waiting = waiting_;
    }
    // A stop request wakes the condition wait without the receiver's mutex and without losing the wake-up.
    for (std::stop_source& tick : waiting) tick.request_stop();
  }

  void wait_until(std::condition_variable_any& ready, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& woken) const override {
    while (!woken() && !stop.stop_requested()) {
      std::stop_source tick;
      std::stop_callback forward_stop(stop, [&tick] { tick.request_stop(); });
      {
        std::lock_guard clock_lock(mutex_);
        if (now_ >= deadline) return;
        waiting_.push_back(tick);
      }
      ready.wait(lock, tick.get_token(), woken);
      std::lock_guard clock_lock(mutex_);
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), tick));
    }
  }

 private:
  mutable std::mutex mutex_;
  time_point now_ = time_point{} + std::chrono::hours(1);
  mutable std::vector<std::stop_source> waiting_;
};

}  // namespace quillon::test
