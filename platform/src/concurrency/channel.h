// An unbounded channel from any number of senders to one receiver. Senders are copied to share the
// channel; when the last sender is gone, a waiting receiver wakes up and sees the end. Sending after
// the receiver is gone fails (the message is dropped). A receiver may also wait with a stop token: a
// stop request ends the wait as the end of the channel would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace quillon {

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  int senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

// The clock a receive with a deadline reads and waits by. The program's is the steady clock
// (`steady_wait_clock()`); a test's moves only when the test moves it and wakes the receives then, so
// timed behaviour is tried without waiting on the wall clock.
class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual time_point now() const = 0;
  // Blocks on `ready`, whose mutex `lock` holds, until `woken()` holds, stop is requested, or this
  // clock reaches `deadline`. `woken` is read with the lock held.
  virtual void wait_until(std::condition_variable_any& ready, std::unique_lock<std::mutex>& lock,
                          std::stop_token stop, time_point deadline, const std::function<bool()>& woken) const = 0;
};

class SteadyWaitClock final : public WaitClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable_any& ready, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                  time_point deadline, const std::function<bool()>& woken) const override {
    ready.wait_until(lock, stop, deadline, woken);
  }
};

inline const WaitClock& steady_wait_clock() {
  static const SteadyWaitClock clock;
  return clock;
}

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->ready.notify_all();
  }

  // False (the message dropped) when the receiver is gone or a bounded channel is full; never waits.
  bool send(T message) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return false;
    if (shared_->capacity != 0 && shared_->queue.size() >= shared_->capacity) return false;
    shared_->queue.push_back(std::move(message));
    shared_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  // Waits for the next message; absent once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  // As recv(), and absent as soon as `stop` is requested, even with messages queued.
  std::optional<T> recv(std::stop_token stop) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, stop, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (stop.stop_requested()) return std::nullopt;
    return pop_locked();
  }

  // As recv(stop), and also absent once `deadline` passes with nothing queued; `ended()` tells a
  // time-out from the end of the channel.
  template <typename Clock, typename Duration>
  std::optional<T> recv_until(std::stop_token stop, std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_until(lock, stop, deadline,
                              [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (stop.stop_requested()) return std::nullopt;
    return pop_locked();
  }

  // As recv_until, with `deadline` read on `clock`.
  std::optional<T> recv_until(std::stop_token stop, WaitClock::time_point deadline, const WaitClock& clock) {
    std::unique_lock lock(shared_->mutex);
    clock.wait_until(shared_->ready, lock, stop, deadline,
                     [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (stop.stop_requested()) return std::nullopt;
    return pop_locked();
  }

  // As recv_until, waiting at most `timeout` from now on the steady clock: the polling receive of a
  // thread that must also look at other things every so often.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::stop_token stop, std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::move(stop), std::chrono::steady_clock::now() + timeout);
  }

  // True once the queue is empty and every sender is gone.
  bool ended() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.empty() && shared_->senders == 0;
  }

  // The next message if one is queued; never waits.
  std::optional<T> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return pop_locked();
  }

 private:
  std::optional<T> pop_locked() {
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

// A channel that holds at most `capacity` (at least 1) messages: a send into a full one is refused, so a
// producer that must not block drops what the reader has no room for.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  shared->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace quillon
