/*
 * Runs a loop that turns key events into numbered hotkey commands. The loop asks the machine for
 * its hold deadline, waits for an event until then, and hands the outcome back as either an event
 * or an ended wait. Push-to-talk events are answered directly, while dictation events pass through
 * a four-state switch. The machine has no lock, so its calls must come from one thread at a time.
 * The last two functions send scripted key events to a channel for debugging.
 */
#include "hotkeys/modkey_fsm.h"

#include <string>
#include <utility>

#include "capture/capture_service.h"
#include "target_apps/mic_permission.h"

namespace quillon {

void ModkeyMachine::start_press(std::uint64_t& id) {
  // The id is taken even without microphone access, because the commands sent later carry it.
  id = services_.new_press_id();
  // Audio from the key-down on belongs to this press, before any pill is summoned.
  if (services_.mic_granted()) services_.mark_press(id);
}

void ModkeyMachine::on_event(ModkeyEvent event, std::uint64_t now_ms) {
  switch (event) {
    case ModkeyEvent::PttDown:
      start_press(ptt_press_);
      services_.send_hotkey({HotkeyCode::Press, PressSource::Held, ptt_press_});
      return;
    case ModkeyEvent::PttUp:
      services_.send_hotkey({HotkeyCode::Release, PressSource::Held, ptt_press_});
      return;
    case ModkeyEvent::DictationDown:
      // A repeated key-down also takes a new id here, before the state is looked at. With the key
      // down at 0 and repeated at 100, a tap at 150 goes out with id 2.
      start_press(dictation_press_);
      break;
    case ModkeyEvent::DictationUp:
    case ModkeyEvent::Chorded:
      break;
  }
  on_dictation_key(event, now_ms);
}

void ModkeyMachine::on_dictation_key(ModkeyEvent event, std::uint64_t now_ms) {
  switch (state_) {
    case State::Idle:
      if (event == ModkeyEvent::DictationDown) {
        down_ms_ = now_ms;
        state_ = State::Down;
      }
      return;
    case State::Down:
      if (event == ModkeyEvent::Chorded) {
        services_.clear_press(dictation_press_);
        // Staying here until the key-up keeps that key-up from counting as a tap.
        state_ = State::Chorded;
      } else if (event == ModkeyEvent::DictationUp) {
        const std::uint64_t since_last_tap = now_ms > last_tap_ms_ ? now_ms - last_tap_ms_ : 0;
        // The gap runs from key-up to key-up and the limit is included: 80 and 480 toggle, 80 and
        // 481 are two taps. A clock that went back gives 0, which counts as in time.
        if (tap_pending_ && since_last_tap <= kDoubleTapMs) {
          services_.send_hotkey({HotkeyCode::HandsFreeToggle, PressSource::Tap, dictation_press_});
          // Cleared so that a third quick tap opens a new pair instead of toggling again.
          tap_pending_ = false;
        } else {
          services_.send_hotkey({HotkeyCode::Press, PressSource::Tap, dictation_press_});
          services_.send_hotkey({HotkeyCode::Release, PressSource::Tap, dictation_press_});
          tap_pending_ = true;
          last_tap_ms_ = now_ms;
        }
        state_ = State::Idle;
      }
      return;  // a repeated key-down keeps the hold deadline it had
    case State::Held:
      if (event == ModkeyEvent::DictationUp) {
        services_.send_hotkey({HotkeyCode::Release, PressSource::Held, held_press_});
        state_ = State::Idle;
      }
      return;
    case State::Chorded:
      if (event == ModkeyEvent::DictationUp) state_ = State::Idle;
      return;
  }
}

std::optional<std::uint64_t> ModkeyMachine::hold_deadline_ms() const {
  if (state_ != State::Down) return std::nullopt;
  return down_ms_ + kHoldMs;
}

void ModkeyMachine::on_wait_ended(std::uint64_t now_ms) {
  const std::optional<std::uint64_t> deadline = hold_deadline_ms();
  if (!deadline || now_ms < *deadline) return;  // an early wake-up waits again
  held_press_ = dictation_press_;
  services_.send_hotkey({HotkeyCode::Press, PressSource::Held, held_press_});
  state_ = State::Held;
}

void modkey_fsm_loop(Receiver<ModkeyEvent>& events, const ModkeyServices& services, const WaitClock& clock,
                     std::stop_token stop) {
  const WaitClock::time_point start = clock.now();
  // A clock that went backwards cannot tell: 0.
  const auto elapsed_ms = [&] {
    const WaitClock::time_point now = clock.now();
    if (now <= start) return std::uint64_t{0};
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
  };
  ModkeyMachine machine(services);
  while (!stop.stop_requested()) {
    const std::optional<std::uint64_t> deadline = machine.hold_deadline_ms();
    const std::optional<ModkeyEvent> event =
        deadline ? events.recv_until(stop, start + std::chrono::milliseconds(*deadline), clock) : events.recv(stop);
    // Stop is checked before the result, since a wait ended by stop must not be taken for a
    // reached hold deadline.
    if (stop.stop_requested()) return;
    if (event) {
      machine.on_event(*event, elapsed_ms());
    } else if (events.ended()) {
      return;
    } else {
      machine.on_wait_ended(elapsed_ms());
    }
  }
}

// Each delay counts from the step before. In "double" the key-ups fall at 80 and 80 + 150 + 80 =
// 310 ms, 230 apart and so within kDoubleTapMs.
std::vector<ModkeyInjection> modkey_debug_sequence(std::string_view value) {
  using std::chrono::milliseconds;
  using enum ModkeyEvent;
  if (value == "hold") return {{milliseconds(0), DictationDown}, {milliseconds(1500), DictationUp}};
  if (value == "chord")
    return {{milliseconds(0), DictationDown}, {milliseconds(100), Chorded}, {milliseconds(200), DictationUp}};
  if (value == "double")
    return {{milliseconds(0), DictationDown},
            {milliseconds(80), DictationUp},
            {milliseconds(150), DictationDown},
            {milliseconds(80), DictationUp}};
  return {{milliseconds(0), DictationDown}, {milliseconds(80), DictationUp}};
}

void modkey_debug_injector(std::string_view value, std::optional<Sender<ModkeyEvent>> events, const StopWait& sleep,
                           const std::function<void(std::string_view)>& log, std::stop_token stop) {
  if (!sleep(stop, std::chrono::seconds(6))) return;
  log("DEBUG: modkey injecting '" + std::string(value) + "'");
  if (!events) return;
  for (const ModkeyInjection& step : modkey_debug_sequence(value)) {
    // A zero delay skips the sleep, so the first event follows the log line directly.
    if (step.after.count() > 0 && !sleep(stop, step.after)) return;
    events->send(step.event);
  }
}

}  // namespace quillon
