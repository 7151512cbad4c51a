// A value behind a std::mutex that is known by the text a failure to take it reports ("session lock",
// "store lock", ...). A holder that leaves by an exception (one escaping while the guard is alive)
// poisons the lock; every later attempt to take it stops the program with `panic(text)` (exit status
// 101). No caller recovers from a poisoned lock.
//
// `Shared<T>` is the reference-counted form handed to threads that need one member without the whole
// application state; a member "held in place" is a plain NamedMutex inside the state.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "logging/panic.h"

namespace quillon {

// Why `try_lock` came back without the lock.
enum class LockRefusal { Busy, Poisoned };

template <typename T>
class NamedMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class NamedMutex;
    explicit Guard(NamedMutex* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}

    NamedMutex* owner_;
    int exceptions_at_entry_;
  };

  template <typename... Args>
  explicit NamedMutex(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex; stops the program with the lock's text when a previous holder failed.
  Guard lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      panic(name_);
    }
    return Guard(this);
  }

  // The outcome of `try_lock`: the guard, or why there is none.
  struct Attempt {
    std::optional<Guard> guard;
    LockRefusal refusal = LockRefusal::Busy;  // meaningful only without a guard
    explicit operator bool() const { return guard.has_value(); }
  };

  // Takes the mutex only when it is free at once. Never stops the program: a poisoned lock is refused
  // as `Poisoned`, a held one as `Busy`.
  Attempt try_lock() {
    if (!mutex_.try_lock()) return Attempt{std::nullopt, LockRefusal::Busy};
    if (poisoned_.load()) {
      mutex_.unlock();
      return Attempt{std::nullopt, LockRefusal::Poisoned};
    }
    return Attempt{Guard(this), LockRefusal::Busy};
  }

  const std::string& name() const { return name_; }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

template <typename T>
using Shared = std::shared_ptr<NamedMutex<T>>;

template <typename T, typename... Args>
Shared<T> make_shared_named(std::string name, Args&&... args) {
  return std::make_shared<NamedMutex<T>>(std::move(name), std::forward<Args>(args)...);
}

}  // namespace quillon
