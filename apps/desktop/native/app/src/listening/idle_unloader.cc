/*
 * Drops the stored decoder and partials engine once nothing has changed for 601 seconds. Each pass
 * sleeps before it looks, so a stop ends the loop from within the sleep. The listening flag and
 * the pill are read after the sleep, and the two slots are then emptied under separate locks.
 */
#include "listening/idle_unloader.h"

#include <optional>
#include <string>
#include <utility>

#include "listening/pill_activity.h"
#include "logging/log_line.h"

namespace quillon {

void idle_unloader_loop(const Application& app, std::stop_token stop, const IdleUnloaderHooks& hooks) {
  AppState& state = app.state();
  while (!stop.stop_requested()) {
    const bool enabled = state.settings->lock()->release_model_when_idle;
    if (!enabled) {
      if (!hooks.sleep(stop, IdleUnloaderTimes::kSettingOffPeriod)) return;
      continue;
    }
    if (!hooks.sleep(stop, IdleUnloaderTimes::kPollPeriod)) return;
    const std::uint64_t now = hooks.unix_seconds();
    const std::uint64_t last_change = state.last_change->load();
    // Unsigned: a clock set back behind last_change would wrap to a huge idle time, so it counts
    // as 0.
    const std::uint64_t idle = now > last_change ? now - last_change : 0;
    if (state.listening->load()) continue;
    if (pill_is_active(state) || idle < IdleUnloaderTimes::kIdleSeconds) continue;

    // Taken out under the locks, dropped outside them: releasing a model takes a while.
    std::optional<LoadedDecoder> decoder = std::exchange(*state.decoder.lock(), std::nullopt);
    std::optional<SharedSpeechEngine> partials = std::exchange(*state.partial.lock(), std::nullopt);
    const bool released = decoder.has_value();
    decoder.reset();
    partials.reset();
    if (!released) continue;
    const std::string line = "decoder released after " + std::to_string(idle) + "s idle (~600 MB freed)";
    if (hooks.log)
      hooks.log(line);
    else
      log_line(line);
  }
}

}  // namespace quillon
