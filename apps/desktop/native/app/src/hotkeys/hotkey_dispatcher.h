// The one reader of the hotkey channel: thread `hotkey-dispatch` carries out the commands strictly in
// arrival order, so a press, its release and a teardown never race inside the pill controller. The
// slow parts of each command run on threads the called operations start; the dispatcher returns to
// the channel at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/application.h"
#include "concurrency/channel.h"
#include "docards/docard_operations.h"
#include "hotkey_channel/hotkey_channel.h"
#include "pill_interface/pill_controller.h"
#include "stt/speech_engine.h"
#include "target_apps/mic_permission.h"
#include "util/result.h"

namespace quillon {

// Keeps the cloud batch engine's connection warm when the user is about to dictate: at most one
// attempt per minute, only with the cloud engine chosen and loaded, only with cloud consent, and
// never waiting for a decoder that is busy loading or decoding.
class BackendKeepAlive {
 public:
  // Milliseconds since a fixed origin (0 when the clock cannot tell).
  using Clock = std::function<std::uint64_t()>;
  // Runs the engine's probe on a thread of its own.
  using StartProbe = std::function<void(std::shared_ptr<SpeechEngine>)>;

  static constexpr std::uint64_t kIntervalMs = 60'000;

  BackendKeepAlive(Clock now_ms, StartProbe start_probe)
      : now_ms_(std::move(now_ms)), start_probe_(std::move(start_probe)) {}

  void attempt(AppState& state);

 private:
  Clock now_ms_;
  StartProbe start_probe_;
  std::atomic<std::uint64_t> last_attempt_ms_{0};  // 0: never
};

// What the dispatcher calls besides the pill.
struct HotkeyDispatchServices {
  PillController* pill = nullptr;
  DocardOperations* docards = nullptr;
  MicAccess* mic = nullptr;
  std::function<void()> prewarm_capture;
  std::function<void(std::uint64_t press_id)> mark_press;
  std::function<void()> keep_backend_warm;
  std::function<Result<bool>()> toggle_listening;
  std::function<void()> show_main_window;  // queues the work on the main thread and returns
  std::function<void()> copy_formed;
  std::function<void()> send_to_previous_app;
};

// Carries out one command.
void dispatch_hotkey_command(const Application& app, const HotkeyCommand& command,
                             const HotkeyDispatchServices& services);

// Body of `hotkey-dispatch`: until every sender is gone or stop is requested.
void hotkey_dispatch_loop(const Application& app, Receiver<HotkeyCommand>& commands, std::stop_token stop,
                          const HotkeyDispatchServices& services);

}  // namespace quillon
