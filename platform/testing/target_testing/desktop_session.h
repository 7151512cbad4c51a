// A private desktop for one test process: an Xvfb display, a session bus, the accessibility bus
// (at-spi-bus-launcher), and a GTK main thread in this process, all started once and stopped by their
// process ids at the end. The variables DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR point at
// them for everything the test starts. Plus the target app, driven line by line. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_testing/scoped_env.h"
#include "util/result.h"

namespace quillon::test {

// Starts `argv` with the given descriptors (when not -1) as its standard output, input and error;
// `group` starts a process group. The child gets SIGTERM when this process dies, so a crashed test
// leaves nothing behind.
Result<pid_t> spawn_process(const std::vector<std::string>& argv, int stdout_fd = -1, bool group = false,
                            int stdin_fd = -1, int stderr_fd = -1);
// SIGTERM to `pid` (its group when `group`), up to 2 s for it to end, then SIGKILL; reaps it.
void stop_process(pid_t pid, bool group = false);

class DesktopSession {
 public:
  // The process's session, started on first use; an error names what did not start.
  static Result<DesktopSession*> shared();
  // Stops the shared session (the GTK thread, then the processes). For the test environment's end.
  static void stop_shared();

  const std::string& display() const { return display_; }
  // Runs `body` on the GTK main thread and waits for it.
  void on_gtk(const std::function<void()>& body);

  ~DesktopSession();

 private:
  DesktopSession() = default;
  Status start();

  std::unique_ptr<TempDir> runtime_dir_;
  std::string display_;
  std::vector<pid_t> processes_;  // started in this order; stopped in reverse
  std::thread gtk_thread_;
};

// Stops the shared session when the test program ends: register it once per program with
// ::testing::AddGlobalTestEnvironment.
class SharedDesktopSessionEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { DesktopSession::stop_shared(); }
};

// A running target app (tests/target-app) with its pipes.
class TargetAppProcess {
 public:
  // Starts it with `args` (for example {"--class", "XTerm"}) and waits for its ready line.
  static Result<std::unique_ptr<TargetAppProcess>> start(const std::vector<std::string>& args = {});
  ~TargetAppProcess();  // asks it to quit; kills it when it does not

  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }
  // Sends one command line and returns its JSON answer (an error when none comes in time).
  Result<nlohmann::json> command(const std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(5));
  // Asks for reports until `done` holds for one (each answer comes through the app's own event loop,
  // after the input it had queued); the last report as an error when `bound` passes first.
  Result<nlohmann::json> report_until(const std::function<bool(const nlohmann::json&)>& done,
                                      std::chrono::milliseconds bound = std::chrono::seconds(5));

 private:
  TargetAppProcess() = default;
  Result<std::string> read_line(std::chrono::milliseconds bound);

  pid_t pid_ = -1;
  int to_app_ = -1;
  int from_app_ = -1;
  std::string buffered_;
  unsigned long window_ = 0;
};

}  // namespace quillon::test
