// The ordered record a test double keeps of the calls it received, one line of text per call, safe to
// read while other threads call. Doubles that keep more state guard it with the same mutex.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quillon::test {

class CallRecord {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;

 private:
  std::vector<std::string> calls_;
};

}  // namespace quillon::test
