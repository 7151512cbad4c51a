// The dedicated modifier key: arming it from the settings `dictation_key` and `ptt_key`, the thread
// `modkey-tap` that owns the key tap, the tap's callback that turns key events into ModkeyEvents for the
// modifier-key machine (hotkeys/modkey_fsm.h), and the one-press key test onboarding uses to see that
// the chosen key reaches the program.
//
// The callback runs on the desktop's event path: it takes no lock and never waits, reads only the
// tapped keys' codes and never keeps or logs any other key.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/permission_commands.h"
#include "concurrency/channel.h"
#include "concurrency/worker.h"
#include "hotkey_channel/hotkey_channel.h"
#include "hotkey_channel/modkey_keys.h"
#include "keytap/key_tap.h"
#include "util/result.h"

namespace quillon {

class Application;

// The desktop refused the key watch (no XInput 2, or the tap failed to start).
inline constexpr std::string_view kModkeyTapUnavailableError =
    "The dictation key can't be watched on this desktop (XInput 2 is not available) — choose another key or use "
    "Alt+Shift+Space.";
inline constexpr std::string_view kModkeyFnUnavailableError =
    "The Fn key can't be watched on this system — choose Right Super (right_cmd) or Right Alt (right_opt) as the "
    "dictation key.";

struct ModkeyTapServices {
  // Opens a tap that delivers to the callback; the program's watches X11 raw key events.
  std::function<Result<std::unique_ptr<platform::KeyTap>>(platform::KeyTapCallback)> open_tap;
  // Whether the desktop lets the program watch the keyboard; X11 always does.
  std::function<bool()> input_monitoring_granted;
  // The modifier-key channel's published sender, once start-up made it.
  std::function<std::optional<Sender<ModkeyEvent>>()> published_sender;
  std::function<void(std::string_view)> log;
  // The key test's wait before it ends by itself.
  StopWait sleep;
  // How long arming waits for a new tap thread to report.
  std::chrono::milliseconds tap_report_wait{2000};
};

// One per process in the program (program_modkey_tap()). Thread-safe.
class ModkeyTap {
 public:
  static constexpr std::chrono::seconds kKeyTestExpiry{10};
  // Key-test states (bits 8 to 15 of the key-test word).
  static constexpr std::uint64_t kProbeIdle = 0, kProbeArmed = 1, kProbePressed = 2, kProbeCancelledPressed = 3;

  explicit ModkeyTap(ModkeyTapServices services) : services_(std::move(services)) {}
  ModkeyTap(const ModkeyTap&) = delete;
  ModkeyTap& operator=(const ModkeyTap&) = delete;

  // Arms the two keys (the caller holds "settings lock"). The tap thread and the key-test timer are
  // started in `workers`, which must be stopped and joined before this object goes; `app_error`
  // carries what the user must be told.
  void arm(std::string_view dictation_key, std::string_view ptt_key, bool force, bool start_probe,
           WorkerGroup& workers, const std::function<void(std::string_view)>& app_error);

  // The tap's callback.
  void on_event(const platform::KeyTapEvent& event);

  // Ends the key test: pressed becomes cancelled-while-pressed (its release is still swallowed), any
  // other running state idle.
  void cancel_probe();

  // For the status record.
  bool tap_exists() const { return tap_.load() != nullptr; }
  bool tap_enabled() const;
  bool probe_running() const;  // armed, or pressed and waiting for the release
  std::uint64_t probe_presses() const { return probe_presses_.load(); }
  std::uint64_t probe_word() const { return probe_.load(); }
  std::uint64_t armed_codes() const { return armed_codes_.load(); }
  bool dictation_held() const { return dictation_held_.load(); }

 private:
  // Whether the tap is enabled; absent when `workers` no longer start threads.
  std::optional<bool> enable_or_create_tap(WorkerGroup& workers);
  void tap_thread(const Sender<bool>& report, std::stop_token stop);
  void start_probe(std::uint64_t code, WorkerGroup& workers);
  void send(ModkeyEvent event) const;

  const ModkeyTapServices services_;
  // The tap of the running `modkey-tap`; it goes when that thread ends, and readers may still hold it.
  std::atomic<std::shared_ptr<platform::KeyTap>> tap_;
  std::atomic<std::uint64_t> armed_codes_{0};
  std::atomic<bool> dictation_held_{false};
  std::atomic<std::uint64_t> probe_{0};
  std::atomic<std::uint64_t> probe_presses_{0};
  std::atomic<std::uint64_t> probe_seq_{0};
  // Set once, then only read (the callback reads without a lock).
  std::optional<Sender<ModkeyEvent>> events_;
  std::atomic<const Sender<ModkeyEvent>*> events_ptr_{nullptr};
  std::mutex setup_mutex_;
  std::mutex creation_mutex_;
};

// The program's tap: X11 raw key events, the published modifier-key sender, the log and the real wait.
ModkeyTap& program_modkey_tap();

// Arming from the settings (holding "settings lock" throughout), with the application's workers and
// its windows for `app_error`. Returns the two key names as read. Without `tap`, the program's.
std::pair<std::string, std::string> setup_modkey_tap(const Application& app, ModkeyTap& tap, bool force,
                                                     bool start_probe);
std::pair<std::string, std::string> setup_modkey_tap(const Application& app, bool force, bool start_probe);

// A tap as the dictation-key commands drive it: setup without force, the key test's cancel and the
// status record's reading.
class ModkeyTapCommands final : public ModkeyTapControl {
 public:
  explicit ModkeyTapCommands(ModkeyTap& tap) : tap_(tap) {}
  ModkeyKeys setup(const Application& app, bool start_probe) override {
    return setup_modkey_tap(app, tap_, false, start_probe);
  }
  void cancel_probe() override { tap_.cancel_probe(); }
  ModkeyTapReading read() const override { return {tap_.tap_enabled(), tap_.probe_running(), tap_.probe_presses()}; }

 private:
  ModkeyTap& tap_;
};

// Body of `ql-modkey-setup`: arms with force, no key test.
void modkey_setup_thread(const Application& app);

}  // namespace quillon
