/*
 * Runs tasks posted from any thread on the one thread that runs a GLib main loop. Tasks wait in
 * tasks_ under mutex_, and a single wake source on the context makes drain() take the whole batch
 * and run it with the lock released. An exit request is itself a queued task, so work queued
 * before it runs first. run() moves phase_ from Idle to Setup, on to Running if setup succeeds,
 * and back to Idle; while Idle, exit requests and calls from other threads are refused.
 */
#include "shell/event_loop.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

EventLoop::EventLoop(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      loop_thread_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
  std::deque<std::function<void()>> dropped;
  GSource* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
    wake = std::exchange(wake_, nullptr);
  }
  if (wake != nullptr) {
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  dropped.clear();  // wakes callers waiting in call()
  g_main_context_unref(context_);
}

void EventLoop::enqueue_locked(std::function<void()> task) {
  tasks_.push_back(std::move(task));
  // One source serves the whole queue: three posts before a drain attach one source, and drain()
  // runs all three in order.
  if (wake_ != nullptr) return;
  wake_ = g_idle_source_new();
  g_source_set_priority(wake_, G_PRIORITY_DEFAULT);
  g_source_set_callback(wake_, &EventLoop::drain, this, nullptr);
  g_source_attach(wake_, context_);
}

int EventLoop::drain(void* self) {
  auto* loop = static_cast<EventLoop*>(self);
  std::deque<std::function<void()>> tasks;
  GSource* wake = nullptr;
  {
    std::lock_guard lock(loop->mutex_);
    tasks.swap(loop->tasks_);
    // Cleared together with the queue, so a task posted by one of these tasks attaches a new
    // source and runs in a later dispatch.
    wake = std::exchange(loop->wake_, nullptr);
  }
  if (wake != nullptr) g_source_unref(wake);  // the dispatch holds its own reference
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

void EventLoop::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  enqueue_locked(std::move(task));
}

bool EventLoop::call(const std::function<void()>& task) {
  // Queuing and then waiting here would deadlock, since this is the thread that has to run the
  // task.
  if (on_loop_thread()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock that also queues, so an accepted task is in the queue before run()
    // turns Idle and takes what is left.
    if (phase_ == Phase::Idle) return false;
    enqueue_locked([&task, done] {
      task();
      done->set_value();
    });
  }
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {  // dropped unrun
    return false;
  }
}

int EventLoop::on_signal(void* self) {
  static_cast<EventLoop*>(self)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

GSource* EventLoop::watch_signal(int signum) {
  GSource* source = g_unix_signal_source_new(signum);
  g_source_set_callback(source, &EventLoop::on_signal, this, nullptr);
  g_source_attach(source, context_);
  return source;
}

bool EventLoop::request_exit(int status) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Idle) return false;
  // With request_exit(3) followed by SIGTERM, both requests return true and run() still reports 3.
  if (exit_requested_) return true;
  exit_requested_ = true;
  exit_status_ = status;
  // Queued rather than done here because loop_ is still null during Setup; a request made then
  // waits for the loop to dispatch it.
  enqueue_locked([this] {
    if (on_event_) on_event_(RunEvent::ExitRequested);
    g_main_loop_quit(loop_);
  });
  return true;
}

Shell::RunResult EventLoop::run(std::function<Status()> setup, std::function<void(RunEvent)> on_event,
                                const std::function<void()>& discard) {
  loop_thread_ = std::this_thread::get_id();
  const bool own_context = context_ != g_main_context_default();
  // GLib's asynchronous calls report to the thread-default context; without this their results
  // would go to the global one, which this loop does not run.
  if (own_context) g_main_context_push_thread_default(context_);
  // Watched from before setup, so that a signal arriving during setup ends the run once it starts
  // rather than killing the process.
  // SIGHUP: the desktop session or the terminal is ending; the session is saved as for any exit.
  GSource* signals[] = {watch_signal(SIGTERM), watch_signal(SIGINT), watch_signal(SIGHUP)};
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Setup;
    exit_requested_ = false;
    exit_status_ = 0;
  }
  on_event_ = std::move(on_event);
  auto emit = [this](RunEvent event) {
    if (on_event_) on_event_(event);
  };

  Shell::RunResult result;
  Status setup_status = setup ? setup() : ok_status();
  if (!setup_status) {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      phase_ = Phase::Idle;
      dropped.swap(tasks_);
    }
    dropped.clear();
    if (discard) discard();
    result.status = 1;
    result.setup_status = std::move(setup_status);
  } else {
    loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mutex_);
      phase_ = Phase::Running;
    }
    emit(RunEvent::Ready);
    g_main_loop_run(loop_);
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      phase_ = Phase::Idle;
      // wake_ stays attached if set: the next run() dispatches it and drains whatever has been
      // queued by then.
      left.swap(tasks_);
      result.status = exit_status_;
    }
    for (auto& task : left) task();
    emit(RunEvent::Exit);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  for (GSource* source : signals) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  if (own_context) g_main_context_pop_thread_default(context_);
  on_event_ = nullptr;
  return result;
}

void restart_process() {
  std::vector<std::string> args;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  // Each argument ends in a NUL, and empty ones are kept: "a\0\0b\0" gives "a", "" and "b".
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A successful execv discards the process's memory, unwritten stdio buffers included.
  std::fflush(nullptr);
  // The program's path first: when an update has replaced the file, /proc/self/exe still names the
  // old, unlinked copy (its link text then ends in " (deleted)").
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    std::string program(path, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app", where the replacement file now lies.
    if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
    execv(program.c_str(), argv.data());
  }
  // Reached only when the path could not be read or started, as a successful execv does not
  // return.
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "restart failed: execv /proc/self/exe: %s\n", std::strerror(errno));
  _exit(127);
}

}  // namespace quillon::platform
