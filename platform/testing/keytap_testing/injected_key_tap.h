// A key tap in the test's hands: events reach the callback when the test injects them (on the test's
// thread), and the test can make it fail to open or have the system switch it off. Test code only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "keytap/key_tap.h"
#include "util/result.h"

namespace quillon::test {

class InjectedKeyTap final : public platform::KeyTap {
 public:
  explicit InjectedKeyTap(platform::KeyTapCallback callback) : callback_(std::move(callback)) {}

  void set_enabled(bool enabled) override {
    enabled_.store(enabled);
    ++enable_calls_;
  }
  bool is_enabled() const override { return enabled_.load(); }
  void run(std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stop, [] { return false; });
  }

  // Delivers `event` when the tap is enabled, as the desktop would.
  void inject(const platform::KeyTapEvent& event) {
    if (enabled_.load()) callback_(event);
  }
  // A flags-changed event of `code` with `flags`, and a key-down.
  void flags(std::uint32_t code, std::uint64_t flags) {
    inject({platform::KeyTapEventType::FlagsChanged, code, flags});
  }
  void key_down() { inject({platform::KeyTapEventType::KeyDown, 0, 0}); }
  // The system switched the tap off after a slow callback: it stops and says so once.
  void disable_by_timeout() {
    enabled_.store(false);
    callback_({platform::KeyTapEventType::DisabledByTimeout, 0, 0});
  }

  int enable_calls() const { return enable_calls_.load(); }

 private:
  platform::KeyTapCallback callback_;
  std::atomic<bool> enabled_{false};
  std::atomic<int> enable_calls_{0};
};

// Opens InjectedKeyTaps: keeps the last one for the test, or fails while `fail` is set.
class InjectedKeyTapFactory {
 public:
  Result<std::unique_ptr<platform::KeyTap>> open(platform::KeyTapCallback callback) {
    std::lock_guard lock(mutex_);
    ++opened_;
    if (fail) return make_error("no tap here");
    auto tap = std::make_unique<InjectedKeyTap>(std::move(callback));
    last_ = tap.get();
    return std::unique_ptr<platform::KeyTap>(std::move(tap));
  }
  InjectedKeyTap* last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  std::atomic<bool> fail{false};

 private:
  mutable std::mutex mutex_;
  InjectedKeyTap* last_ = nullptr;
  int opened_ = 0;
};

}  // namespace quillon::test
