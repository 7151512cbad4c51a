// Frees the loaded speech model after a quiet spell when the user turned on
// `release_model_when_idle`: the engine and the live-partials engine are dropped, and the next
// dictation loads them again behind a deferred engine. One thread, started by the setup step, running
// until the application stops its workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "app/application.h"
#include "concurrency/worker.h"

namespace quillon {

struct IdleUnloaderTimes {
  static constexpr std::chrono::seconds kSettingOffPeriod{300};
  static constexpr std::chrono::seconds kPollPeriod{60};
  static constexpr std::uint64_t kIdleSeconds = 601;  // 600 s is not idle enough
};

struct IdleUnloaderHooks {
  std::function<std::uint64_t()> unix_seconds = unix_seconds_now;
  StopWait sleep = wait_unless_stopped;
  std::function<void(std::string_view line)> log;  // none: log_line
};

// The loop; returns once stop is requested.
void idle_unloader_loop(const Application& app, std::stop_token stop, const IdleUnloaderHooks& hooks = {});

}  // namespace quillon
