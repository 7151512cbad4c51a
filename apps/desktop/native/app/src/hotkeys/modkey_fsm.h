// The dedicated dictation key and the push-to-talk key, turned into hotkey commands on thread
// `modkey-fsm`. A short tap of the dictation key opens a tap pill (its Press is sent at the key-up, once
// the machine knows it was a tap); held for 250 ms it starts a held take; a second tap whose key-up comes
// within 400 ms of the first's toggles hands-free listening; any other key pressed while it is down
// cancels the press. The push-to-talk key maps straight to Press and Release. The machine decides on the
// keys alone and never reads the pill.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "concurrency/channel.h"
#include "concurrency/worker.h"
#include "hotkey_channel/hotkey_channel.h"

namespace quillon {

struct ModkeyServices {
  // The one taker of press ids (hotkey_channel/hotkey_channel.h).
  std::function<std::uint64_t()> new_press_id;
  // Whether the microphone may be used: only then is audio marked for a press at its key-down.
  std::function<bool()> mic_granted;
  // The capture service's press marks.
  std::function<void(std::uint64_t press_id)> mark_press;
  std::function<void(std::uint64_t press_id)> clear_press;
  // The hotkey channel.
  std::function<void(HotkeyCommand command)> send_hotkey;
};

// The program's: the process-wide press counter, the desktop's microphone access, the capture service
// and the hotkey channel.
ModkeyServices program_modkey_services();

class ModkeyMachine {
 public:
  enum class State { Idle, Down, Held, Chorded };

  static constexpr std::uint64_t kHoldMs = 250;
  static constexpr std::uint64_t kDoubleTapMs = 400;

  explicit ModkeyMachine(const ModkeyServices& services) : services_(services) {}

  // One key event at `now_ms` (milliseconds since the machine's start).
  void on_event(ModkeyEvent event, std::uint64_t now_ms);
  // The wait for the next event ended at `now_ms` with none: once the hold deadline has come, the
  // press becomes a held take.
  void on_wait_ended(std::uint64_t now_ms);
  // When the wait for the next event must end: the hold deadline while the key is down undecided.
  std::optional<std::uint64_t> hold_deadline_ms() const;

  State state() const { return state_; }

 private:
  void start_press(std::uint64_t& id);
  void on_dictation_key(ModkeyEvent event, std::uint64_t now_ms);

  const ModkeyServices& services_;
  State state_ = State::Idle;
  std::uint64_t down_ms_ = 0;
  bool tap_pending_ = false;
  std::uint64_t last_tap_ms_ = 0;
  // A Release must carry the id of the Press it ends, whatever key-downs came between: the dictation
  // key's latest press, the press its held take was sent with, and the push-to-talk key's press are
  // kept apart.
  std::uint64_t dictation_press_ = 0;
  std::uint64_t held_press_ = 0;
  std::uint64_t ptt_press_ = 0;
};

// Body of `modkey-fsm`: runs the machine on the events until every sender is gone or stop is
// requested. Times are read on `clock` from the thread's start.
void modkey_fsm_loop(Receiver<ModkeyEvent>& events, const ModkeyServices& services, const WaitClock& clock,
                     std::stop_token stop);

// One step of a debug injection: wait `after`, then send `event`.
struct ModkeyInjection {
  std::chrono::milliseconds after{0};
  ModkeyEvent event = ModkeyEvent::DictationDown;
  bool operator==(const ModkeyInjection&) const = default;
};

// The events `QUILLON_DEBUG_MODKEY` plays for `value`: "hold", "chord", "double", else a tap.
std::vector<ModkeyInjection> modkey_debug_sequence(std::string_view value);

// Body of the debug thread started when `QUILLON_DEBUG_MODKEY` is set: after 6 s, logs
// "DEBUG: modkey injecting '{value}'" and plays the sequence into `events` when there is a channel.
void modkey_debug_injector(std::string_view value, std::optional<Sender<ModkeyEvent>> events, const StopWait& sleep,
                           const std::function<void(std::string_view)>& log, std::stop_token stop);

}  // namespace quillon
