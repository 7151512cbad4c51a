// The application's threads. Every thread the program starts follows one rule:
//
//   - it has a name (shown in the process listing; the system keeps 15 bytes) and one owner, a
//     WorkerGroup, which alone starts it;
//   - it stops when its owner asks: its body receives a std::stop_token, checks it between steps, and
//     every wait inside it (a quiet time, a timer, a channel, a network transfer) wakes when stop is
//     requested;
//   - it touches only what its owner keeps alive until the thread has been joined: the owner asks every
//     thread to stop, then joins them all, and only then lets go of what they use (for the application:
//     stop, the exit save, join, and only then does the shell go);
//   - once stop is requested a thread starts no new work of its own (no new save, no emission it has
//     not begun) and returns as soon as what it holds is consistent.
//
// A thread that cannot be started stops the program with "{failure text}: {system error}".
#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "logging/panic.h"

namespace quillon {

// Waits `duration` unless stop is requested first; true when the whole time passed. Workers take one
// of these as a parameter so that tests can decide when a wait ends.
using StopWait = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

// The real wait: the clock, cut short by a stop request.
inline bool wait_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

// Lowers the calling thread to the idle class: it runs only when a processor has nothing else to do,
// and its disk reads wait for everyone else's. For background work the user never waits for.
inline void lower_to_idle_priority() {
  const sched_param none{};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
  constexpr int kIoprioWhoProcess = 1;  // with 0: the calling thread
  constexpr int kIoprioClassIdle = 3;
  constexpr int kIoprioClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift);
}

// The threads of one owner. Thread-safe. Destroying the group stops and joins what is left.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup() { stop_and_join(); }

  // Starts `body(stop_token)` on a thread named `name` (may be empty). Threads that have ended are
  // joined on the way, so a group that starts many short threads holds only the running ones. Once
  // stop has been requested nothing starts and the result is false.
  template <typename Body>
  bool start(std::string_view name, std::string_view failure_text, Body&& body) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    reap_locked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::jthread thread([body = std::forward<Body>(body), done, name = std::string(name.substr(0, 15))](
                              std::stop_token stop) mutable {
        // Named from inside, so the name is in place before the body runs.
        if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.c_str());
        body(std::move(stop));
        done->store(true);
      });
      workers_.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::system_error& error) {
      panic(std::string(failure_text) + ": " + error.what());
    }
    return true;
  }

  // Asks every thread to stop; no thread starts after this.
  void request_stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Worker& worker : workers_) worker.thread.request_stop();
  }

  // request_stop, then waits for every thread to end. Must not be called from one of the group's threads.
  void stop_and_join() {
    std::list<Worker> ending;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (Worker& worker : workers_) worker.thread.request_stop();
      ending.swap(workers_);
    }
    ending.clear();  // each jthread joins as it goes
  }

  // Threads started and not yet joined.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap_locked() {
    workers_.remove_if([](const Worker& worker) { return worker.done->load(); });
  }

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::list<Worker> workers_;
};

}  // namespace quillon
