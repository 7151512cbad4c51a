// The application handle: what every piece of the running program reaches the shared state and the
// windows through.
//
// The application owns its worker threads (concurrency/worker.h): they receive a reference to it, never
// a handle of their own, and destroying the application joins them first. Shutdown runs in this order:
// stop_accepting_work(), the exit save, join_workers(), and only then may the windows' sink (the shell)
// go.
#pragma once

#include <memory>
#include <utility>

#include "concurrency/worker.h"
#include "shell/window_events.h"
#include "state/app_state.h"

namespace quillon {

class Application {
 public:
  Application(std::shared_ptr<AppState> state, platform::WindowEvents& windows)
      : state_(std::move(state)), windows_(&windows) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppState& state() const { return *state_; }
  // The windows' event sink: the desktop shell in the program, a recording double in tests. Valid until
  // join_workers() has returned; the owner keeps it alive that long.
  platform::WindowEvents& windows() const { return *windows_; }

  // The application's threads. They may use this application, its state and its windows until joined.
  WorkerGroup& workers() const { return workers_; }

  // The first step of shutdown: every worker is asked to stop, no worker starts any more, and save
  // requests from now on are saved on the calling thread (the persister is going).
  void stop_accepting_work() const {
    workers_.request_stop();
    state_->persist_tx.lock()->reset();
  }

  // The last step before the windows go: stops what is still running and waits for every worker.
  void join_workers() const {
    stop_accepting_work();
    workers_.stop_and_join();
  }

 private:
  std::shared_ptr<AppState> state_;
  platform::WindowEvents* windows_;
  // Last, so that it is destroyed (and its threads joined) before anything they use.
  mutable WorkerGroup workers_;
};

using AppHandle = std::shared_ptr<Application>;

}  // namespace quillon
