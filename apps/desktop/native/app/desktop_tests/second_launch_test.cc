// The program as two processes on one X display and one private session bus: launching it again brings
// the running copy's session window back, even after the user closed it, and the second copy ends
// with status 0 without touching the store. Skipped without a display or dbus-daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform_testing/test_support.h"
#include "shell_testing/x_watch.h"

extern char** environ;

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process stopped by its PID when the test ends.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& output, int stdout_fd = -1) {
    std::vector<char*> args, envp;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the exit; its status, or 128 + the signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int signum) { ::kill(pid_, signum); }

 private:
  pid_t pid_ = -1;
};

// Reads one line from `fd` within `limit`; "" when none came.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  char c = 0;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
    if (::read(fd, &c, 1) != 1) return "";
    line += c;
  }
  line.pop_back();
  return line;
}

// What the copies wrote: the output file and every log file under `home`.
std::string what_was_written(const fs::path& home) {
  std::string out = test::read_file(home / "output.txt");
  for (const auto& entry : fs::recursive_directory_iterator(home))
    if (entry.path().filename() == "quillon.log")
      out += "\n" + entry.path().string() + ":\n" + test::read_file(entry.path());
  return out;
}

TEST(SecondLaunch, ShowsTheRunningCopysSessionWindowAndExitsZero) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X display (xvfb-run)";
  if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon";
  test::TempDir home;
  const fs::path output = home.path() / "output.txt";

  // A private session bus: the test's own, whatever bus the test runs under.
  int address_pipe[2];
  ASSERT_EQ(::pipe(address_pipe), 0);
  Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:tmpdir=" + home.path().string()},
            {"PATH=/usr/bin:/bin", "HOME=" + home.path().string()}, output, address_pipe[1]);
  ::close(address_pipe[1]);
  ASSERT_TRUE(bus.started());
  const std::string address = read_line(address_pipe[0], 10s);
  ::close(address_pipe[0]);
  ASSERT_FALSE(address.empty()) << what_was_written(home.path());

  std::vector<std::string> env = {
      "HOME=" + home.path().string(),
      "PATH=/usr/bin:/bin",
      "DISPLAY=" + std::string(display),
      "DBUS_SESSION_BUS_ADDRESS=" + address,
      "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
      "QUILLON_DB=" + (home.path() / "quillon.sqlite").string(),
      "NO_AT_BRIDGE=1",
      // The engine preload asks a closed loopback port: no model download from the network.
      "QUILLON_MODEL_HUB=http://127.0.0.1:9",
  };
  // The display's key, and the sanitizers' settings when the test runs under one.
  for (const char* name : {"XAUTHORITY", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all);

  test::XWatch x;
  ASSERT_NE(x.display(), nullptr);
  ASSERT_EQ(x.mapped_window("Quillon"), 0u) << "another session window is on this display";
  Child first({QUILLON_BINARY}, env, output);
  ASSERT_TRUE(first.started());
  ::Window window = 0;
  ASSERT_TRUE(x.await([&] { return (window = x.mapped_window("Quillon")) != 0; }, 30s))
      << what_was_written(home.path());

  // The user closes the session window; the copy keeps running in its tray.
  x.request_close(window);
  ASSERT_TRUE(x.await([&] { return x.mapped_window("Quillon") == 0; }, 10s)) << what_was_written(home.path());

  Child second({QUILLON_BINARY}, env, output);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0) << what_was_written(home.path());
  EXPECT_TRUE(x.await([&] { return x.mapped_window("Quillon") != 0; }, 20s))
      << "the running copy did not show its session window again\n" << what_was_written(home.path());

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << what_was_written(home.path());
}

}  // namespace
}  // namespace quillon
