// A modifier-key tap in a test's hands: an injected key tap, the desktop's keys through the X11
// translation, and what the tap sent, logged and reported. Test code only.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_base_testing/held_wait.h"
#include "hotkeys/modkey_tap.h"
#include "keytap/key_tap_translation.h"
#include "keytap_testing/injected_key_tap.h"

namespace quillon::test {

// Xvfb's "us" keymap, in part.
inline constexpr std::uint32_t kSuperR = 134, kAltR = 108, kShiftL = 50, kLetterC = 54;

inline platform::KeyTapKeymap us_keymap() {
  return platform::key_tap_keymap({{kSuperR, "Super_R"}, {kAltR, "Alt_R"}, {kShiftL, "Shift_L"}, {kLetterC, "c"}},
                                  {kSuperR, kAltR, kShiftL});
}

// The modifier-key tap over an injected key tap, with a recording modifier-key channel, log and
// `app_error`, and a held wait for the key test's expiry.
class ModkeyTapFixture {
 public:
  using Lines = std::vector<std::string>;

  explicit ModkeyTapFixture(bool granted = true) : granted_(granted), tap_(services()) {}
  ~ModkeyTapFixture() { workers_.stop_and_join(); }

  void arm(std::string_view dictation, std::string_view ptt, bool force = true, bool probe = false) {
    tap_.arm(dictation, ptt, force, probe, workers_, [this](std::string_view text) { record(errors_, text); });
  }
  // Raw presses and releases of the desktop, through the translation into the tap.
  void keys(const std::vector<std::pair<bool, std::uint32_t>>& steps) {
    for (const auto& [pressed, code] : steps) {
      if (auto event = translator_.translate(pressed, code, false)) factory_.last()->inject(*event);
    }
  }
  std::vector<ModkeyEvent> sent() {
    std::vector<ModkeyEvent> events;
    while (auto event = receiver_.try_recv()) events.push_back(*event);
    return events;
  }
  Lines logs() { return copy(logs_); }
  Lines errors() { return copy(errors_); }

  ModkeyTap& tap() { return tap_; }
  InjectedKeyTapFactory& factory() { return factory_; }
  HeldWait& waits() { return waits_; }
  WorkerGroup& workers() { return workers_; }

 private:
  ModkeyTapServices services() {
    ModkeyTapServices services;
    services.open_tap = [this](platform::KeyTapCallback callback) { return factory_.open(std::move(callback)); };
    services.input_monitoring_granted = [this] { return granted_; };
    services.published_sender = [this] { return std::optional<Sender<ModkeyEvent>>(sender_); };
    services.log = [this](std::string_view line) { record(logs_, line); };
    services.sleep = waits_.wait();
    return services;
  }
  void record(Lines& lines, std::string_view line) {
    std::lock_guard lock(mutex_);
    lines.emplace_back(line);
  }
  Lines copy(const Lines& lines) {
    std::lock_guard lock(mutex_);
    return lines;
  }

  bool granted_;
  std::mutex mutex_;
  Lines logs_;
  Lines errors_;
  InjectedKeyTapFactory factory_;
  HeldWait waits_;
  std::pair<Sender<ModkeyEvent>, Receiver<ModkeyEvent>> channel_ = make_channel<ModkeyEvent>();
  Sender<ModkeyEvent>& sender_ = channel_.first;
  Receiver<ModkeyEvent>& receiver_ = channel_.second;
  platform::KeyTapTranslator translator_ = [] {
    platform::KeyTapTranslator translator;
    translator.set_keymap(us_keymap());
    return translator;
  }();
  ModkeyTap tap_;
  WorkerGroup workers_;  // after the tap: its threads are joined first
};

}  // namespace quillon::test
