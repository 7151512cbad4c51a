/*
 * Plays a timed script of hotkey commands and log lines against the pill, and runs command text
 * inside the current take. The script's key events go out through the environment's hotkey hook,
 * while its lens command calls run_pill_command directly. That function changes the take's engine
 * under the pill lock, then emits the snapshot and delivers the outcomes once the lock is
 * released. A wait that returns false ends the script at once, so the steps after it are not
 * played.
 */
#include "pill/pill_selftest.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/environment.h"
#include "pill/pill_notices.h"
#include "pill/pill_snapshot.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kDefaultLensCommand = "trim fillers entire session";
constexpr milliseconds kDefaultLensWait{1000};

// Decimal digits, an optional leading "+"; anything else waits the default.
milliseconds lens_wait() {
  const std::optional<std::string> text = env_text("QUILLON_DEBUG_LENS_WAIT_MS");
  if (!text) return kDefaultLensWait;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing characters, so "250ms" waits 1000 ms, and a number too large
  // for 64 bits comes back as an error with the same result. A lone "+" leaves no digits and also
  // waits the default.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return kDefaultLensWait;
  return milliseconds(value);
}

// Presses like a key would: a new press id (which also stamps the press time), source Shortcut.
struct SimulatedKey {
  const PillEnvironment& env;
  std::uint64_t press_id = 0;

  void press() {
    // Kept so that the release and any later code carry the id of the press they belong to.
    press_id = new_press_id();
    env.send_hotkey({HotkeyCode::Press, PressSource::Shortcut, press_id});
  }
  void release() const { env.send_hotkey({HotkeyCode::Release, PressSource::Shortcut, press_id}); }
  void send(HotkeyCode code) const { env.send_hotkey({code, PressSource::Shortcut, press_id}); }
};

}  // namespace

void run_pill_command(const Application& app, const PillEnvironment& env, std::string_view text) {
  std::vector<Outcome> outcomes;
  {
    // The inner block drops the lock before emit_pill_snapshot, which takes the same lock itself.
    auto pill = app.state().pill->lock();
    if (!pill->take || !pill->take->engine) return;
    outcomes = pill->take->engine->run_command(text);
  }
  emit_pill_snapshot(app);
  deliver_pill_notices(app, env, outcomes, std::nullopt);
}

void run_debug_sequence(const Application& app, const PillEnvironment& env, std::string_view value,
                        std::stop_token stop) {
  const auto wait = [&](milliseconds duration) { return env.sleep(stop, duration); };
  SimulatedKey key{env};
  if (!wait(milliseconds(3000))) return;

  if (value == "lens") {
    env.log("DEBUG: simulating LENS TAP");
    key.press();
    if (!wait(milliseconds(120))) return;
    key.release();
    if (!wait(milliseconds(2000))) return;
    const std::string command = env_text("QUILLON_DEBUG_LENS_CMD").value_or(std::string(kDefaultLensCommand));
    if (command != "-") {
      env.log("DEBUG: lens typed command");
      run_pill_command(app, env, command);
    }
    const milliseconds before_send = lens_wait();
    // A wait of 0 skips the sleep and sends at once.
    if (before_send.count() > 0 && !wait(before_send)) return;
    env.log("DEBUG: lens SEND (\u2318\u23CE)");
    key.send(HotkeyCode::Send);
  } else if (value == "tap") {
    env.log("DEBUG: simulating TAP");
    key.press();
    if (!wait(milliseconds(120))) return;
    key.release();
    if (!wait(milliseconds(5000))) return;
    env.log("DEBUG: simulating ESC");
    key.send(HotkeyCode::Escape);
  } else {
    env.log("DEBUG: simulating hotkey PRESS");
    key.press();
    if (!wait(milliseconds(1500))) return;
    env.log("DEBUG: simulating hotkey RELEASE");
    key.release();
  }

  if (!wait(milliseconds(6000))) return;
  env.log("DEBUG: sequence complete");
}

}  // namespace quillon
