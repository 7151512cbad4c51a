// The program as a process, for the tests that start it: started with a temporary HOME and no display,
// its log file watched, and reaped however the test ends. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform_testing/test_support.h"

namespace quillon::test {

// Waits until the file `path` holds `text`, waking on every change of its folder (which it creates);
// false when `limit` passes first.
inline bool await_text_in_file(const std::filesystem::path& path, const std::string& text,
                               std::chrono::milliseconds limit) {
  std::filesystem::create_directories(path.parent_path());
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, path.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  const auto until = std::chrono::steady_clock::now() + limit;
  bool found = false;
  while (!(found = read_file(path).find(text) != std::string::npos)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{watch, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char events[4096];
    (void)::read(watch, events, sizeof events);
  }
  ::close(watch);
  return found;
}

// A started program. A test that stops early (a failed ASSERT) still ends and reaps it, so no copy
// is left running with the test's output pipe open.
struct ProcessRun {
  ProcessRun() = default;
  ProcessRun(ProcessRun&& other) noexcept : pid(std::exchange(other.pid, -1)), log(std::move(other.log)) {}
  ProcessRun& operator=(ProcessRun&&) = delete;
  ~ProcessRun() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  pid_t pid = -1;
  std::filesystem::path log;
};

// Starts the program with `home` as HOME and no display; standard error goes to a file, so the log
// step sends it on to the log file. The engine preload asks a closed loopback port for its models
// unless `extra_env` names a hub: a test never downloads from the network.
inline ProcessRun start_quillon(const std::filesystem::path& home, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  // A sanitizer build's program reads the same suppressions as the test that started it.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("QUILLON_MODEL_HUB="); }))
    env.push_back("QUILLON_MODEL_HUB=http://127.0.0.1:9");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string binary = QUILLON_BINARY;
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string err = (home / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProcessRun run;
  run.log = home / ".local/state/quillon/quillon.log";
  EXPECT_EQ(posix_spawn(&run.pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

inline int wait_status(ProcessRun& run) {
  int status = 0;
  ::waitpid(std::exchange(run.pid, -1), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace quillon::test
