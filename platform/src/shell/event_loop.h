// The main-thread loop under both shells: a GLib main loop over one main context, a queue of tasks
// posted from any thread, exit requests (SIGTERM, SIGINT and SIGHUP among them) and the order of run events.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/shell.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace quillon::platform {

class EventLoop {
 public:
  // Runs `context`, or the global default context (the one GTK's sources live in) when it is nullptr.
  // The constructing thread is the loop thread until run() is called on another one.
  explicit EventLoop(GMainContext* context);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_.load(); }

  // Queues `task` for the loop thread, in order. Tasks posted while no loop runs wait for the next
  // run(); those still queued when the loop ends run before the Exit event.
  void post(std::function<void()> task);

  // Runs `task` on the loop thread and waits for it; at once when called there. False, with `task`
  // not run, when called from another thread while no run() is under way (or the loop ends first).
  bool call(const std::function<void()>& task);

  // Shell::run. `discard` undoes what a failed setup registered; tasks it posted are dropped.
  Shell::RunResult run(std::function<Status()> setup, std::function<void(RunEvent)> on_event,
                       const std::function<void()>& discard);

  // Shell::request_exit. The first request of a run decides the status; later ones change nothing.
  bool request_exit(int status);

 private:
  enum class Phase { Idle, Setup, Running };

  static int drain(void* self);
  static int on_signal(void* self);
  void enqueue_locked(std::function<void()> task);
  GSource* watch_signal(int signum);

  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  std::atomic<std::thread::id> loop_thread_;
  std::function<void(RunEvent)> on_event_;

  std::mutex mutex_;
  Phase phase_ = Phase::Idle;
  bool exit_requested_ = false;
  int exit_status_ = 0;
  std::deque<std::function<void()>> tasks_;
  GSource* wake_ = nullptr;  // the pending source that drains tasks_, if any
};

// Replaces the process with a fresh start of the same program and arguments (execv of the program's
// file as /proc/self/exe names it, so a file replaced by an update starts the new program; never
// through a shell). Ends the process when that fails.
[[noreturn]] void restart_process();

}  // namespace quillon::platform
