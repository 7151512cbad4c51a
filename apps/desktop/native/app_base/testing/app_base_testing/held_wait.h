// A StopWait (concurrency/worker.h) in the test's hands: each wait records its length, tells the test it
// has begun, and lasts until the test releases it or stop is requested. Tests drive quiet times and
// timers through it instead of the clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "concurrency/worker.h"

namespace quillon::test {

class HeldWait {
 public:
  // The wait to hand to the code under test; valid while this object lives.
  StopWait wait() {
    return [this](std::stop_token stop, std::chrono::milliseconds duration) {
      std::unique_lock lock(mutex_);
      durations_.push_back(duration);
      changed_.notify_all();
      changed_.wait(lock, stop, [&] { return releases_ > 0; });
      if (releases_ == 0) return false;  // stopped
      --releases_;
      return true;
    };
  }

  // Blocks until `count` waits have begun in all.
  void await_begun(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return durations_.size() >= count; });
  }

  // Ends one wait (the current one, or the next to begin) as if its time had passed.
  void release() {
    std::lock_guard lock(mutex_);
    ++releases_;
    changed_.notify_all();
  }

  // The lengths of the waits begun so far, in order.
  std::vector<std::chrono::milliseconds> durations() {
    std::lock_guard lock(mutex_);
    return durations_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::chrono::milliseconds> durations_;
  int releases_ = 0;
};

}  // namespace quillon::test
