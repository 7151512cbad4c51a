/*
 * Checks the key machine on three levels: the bare machine with times given as numbers, the loop
 * on a real thread with a clock moved by hand, and the debug injector with a fake sleep. A
 * recorder takes the place of the services and writes each output as a short line, so a test
 * compares whole lists of lines and thereby also their order. The table test feeds keys through a
 * helper that plays due hold deadlines between them. The thread tests wait for an expected line
 * before they move the clock.
 */
#include "hotkeys/modkey_fsm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform_testing/call_record.h"
#include "platform_testing/manual_wait_clock.h"

namespace quillon {
namespace {

using enum ModkeyEvent;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// Press ids from 1, and one line per output: "mark 1", "clear 1", "press tap 1", "press held 1",
// "release 1", "toggle 1".
class ModkeyRecord final : public test::CallRecord {
 public:
  // The lambdas capture `this`, so a record must stay where it was built for as long as its
  // services are used.
  explicit ModkeyRecord(bool mic_granted = true) {
    services.new_press_id = [this] { return ++next_id_; };
    services.mic_granted = [mic_granted] { return mic_granted; };
    services.mark_press = [this](std::uint64_t id) { record("mark " + std::to_string(id)); };
    services.clear_press = [this](std::uint64_t id) { record("clear " + std::to_string(id)); };
    services.send_hotkey = [this](HotkeyCommand command) {
      const std::string id = std::to_string(command.press_id);
      switch (command.code) {
        case HotkeyCode::Press:
          // The source shows in press lines alone; a release or toggle line doesn't tell Tap from
          // Held.
          record(std::string("press ") + (command.source == PressSource::Tap ? "tap " : "held ") + id);
          return;
        case HotkeyCode::Release:
          record("release " + id);
          return;
        case HotkeyCode::HandsFreeToggle:
          record("toggle " + id);
          return;
        default:
          record("other " + id);
      }
    };
  }
  bool saw(const std::string& line) const {
    for (const std::string& call : calls())
      if (call == line) return true;
    return false;
  }

  ModkeyServices services;

 private:
  std::atomic<std::uint64_t> next_id_{0};
};

struct Key {
  ModkeyEvent event;
  std::uint64_t at_ms;
};

// Plays the keys as the thread would see them: a hold deadline that comes before a key ends the wait first.
Lines play(const std::vector<Key>& keys, bool mic_granted = true) {
  // Declared before the machine, which keeps a reference to `record.services`.
  ModkeyRecord record(mic_granted);
  ModkeyMachine machine(record.services);
  for (const Key& key : keys) {
    // A deadline equal to the key's time is played first: with the key down at 0, a key-up at 250
    // finds a held take, while one at 249 breaks out and is a tap. on_wait_ended leaves
    // State::Down, after which there is no deadline and the loop ends.
    while (const std::optional<std::uint64_t> deadline = machine.hold_deadline_ms()) {
      if (*deadline > key.at_ms) break;
      machine.on_wait_ended(*deadline);
    }
    machine.on_event(key.event, key.at_ms);
  }
  // No deadline is played after the last key, so a list that ends with the key down shows no held
  // press for it.
  return record.calls();
}

TEST(ModkeyMachine, TurnsKeysIntoPresses) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    Lines lines;
  };
  // Ids count from 1 in each case, one per key-down of either key. In the pending-tap case the
  // hold begins at 100 + 250 = 350, before its key-up at 400, and leaves last_tap_ms_ at 80; the
  // next key-up at 470 is 390 later and toggles. In the backwards case 60 is less than 500, so the
  // gap is taken as 0.
  const Case cases[] = {
      {"249 ms is a tap", {{DictationDown, 0}, {DictationUp, 249}}, {"mark 1", "press tap 1", "release 1"}},
      {"250 ms is a hold", {{DictationDown, 0}, {DictationUp, 900}}, {"mark 1", "press held 1", "release 1"}},
      {"key-ups 400 ms apart toggle with the second id",
       {{DictationDown, 0}, {DictationUp, 80}, {DictationDown, 300}, {DictationUp, 480}},
       {"mark 1", "press tap 1", "release 1", "mark 2", "toggle 2"}},
      {"key-ups 401 ms apart are two taps",
       {{DictationDown, 0}, {DictationUp, 80}, {DictationDown, 300}, {DictationUp, 481}},
       {"mark 1", "press tap 1", "release 1", "mark 2", "press tap 2", "release 2"}},
      {"three quick taps: tap, toggle, tap",
       {{DictationDown, 0}, {DictationUp, 50}, {DictationDown, 100}, {DictationUp, 150}, {DictationDown, 200},
        {DictationUp, 250}},
       {"mark 1", "press tap 1", "release 1", "mark 2", "toggle 2", "mark 3", "press tap 3", "release 3"}},
      {"a chord cancels the press and its key-up is ignored",
       {{DictationDown, 0}, {Chorded, 100}, {DictationUp, 300}, {DictationUp, 310}},
       {"mark 1", "clear 1"}},
      {"a chord after 250 ms cancels nothing",
       {{DictationDown, 0}, {Chorded, 300}, {DictationUp, 500}},
       {"mark 1", "press held 1", "release 1"}},
      {"push-to-talk", {{PttDown, 0}, {PttUp, 1000}}, {"mark 1", "press held 1", "release 1"}},
      {"key-ups and chords with no key down are ignored", {{DictationUp, 0}, {Chorded, 10}}, {}},
      {"every key-down takes an id; the tap carries the newest",
       {{DictationDown, 0}, {DictationDown, 100}, {DictationUp, 150}},
       {"mark 1", "mark 2", "press tap 2", "release 2"}},
      {"a hold leaves the pending tap: the next tap toggles",
       {{DictationDown, 0}, {DictationUp, 80}, {DictationDown, 100}, {DictationUp, 400}, {DictationDown, 420},
        {DictationUp, 470}},
       {"mark 1", "press tap 1", "release 1", "mark 2", "press held 2", "release 2", "mark 3", "toggle 3"}},
      {"a clock that went backwards counts as no time",
       {{DictationDown, 400}, {DictationUp, 500}, {DictationDown, 50}, {DictationUp, 60}},
       {"mark 1", "press tap 1", "release 1", "mark 2", "toggle 2"}},
      // A Release carries the id of the Press it ends.
      {"key repeats while held keep the held take's id",
       {{DictationDown, 0}, {DictationDown, 300}, {DictationDown, 330}, {DictationUp, 400}},
       {"mark 1", "press held 1", "mark 2", "mark 3", "release 1"}},
      {"a dictation tap during push-to-talk",
       {{PttDown, 0}, {DictationDown, 100}, {DictationUp, 150}, {PttUp, 500}},
       {"mark 1", "press held 1", "mark 2", "press tap 2", "release 2", "release 1"}},
      {"push-to-talk during a dictation hold",
       {{DictationDown, 0}, {PttDown, 300}, {PttUp, 400}, {DictationUp, 500}},
       {"mark 1", "press held 1", "mark 2", "press held 2", "release 2", "release 1"}},
      {"push-to-talk between a dictation key-down and its tap",
       {{DictationDown, 0}, {PttDown, 50}, {DictationUp, 100}, {PttUp, 120}},
       {"mark 1", "mark 2", "press held 2", "press tap 1", "release 1", "release 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(play(c.keys), c.lines) << c.name;

  EXPECT_EQ(play({{DictationDown, 0}, {DictationUp, 100}}, /*mic_granted=*/false), (Lines{"press tap 1", "release 1"}))
      << "no microphone: nothing to mark";
}

// The thread, with the hold deadline as a receive with a deadline on a clock the test moves.
struct ModkeyThread {
  ModkeyThread() {
    auto [tx, rx] = make_channel<ModkeyEvent>();
    sender.emplace(std::move(tx));
    thread = std::jthread([this, events = std::move(rx)](std::stop_token stop) mutable {
      modkey_fsm_loop(events, record.services, clock, stop);
    });
  }
  // Sends `event` and waits for the output that shows it was taken at the current time.
  void key(ModkeyEvent event, const std::string& shown_by) {
    sender->send(event);
    // The loop reads the time before on_event records anything, so once the line is there the
    // clock may move without changing this key's time.
    await(shown_by);
  }
  void await(const std::string& line) const {
    // Real time, unlike `clock`: a missing line fails the test after 10 s instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!record.saw(line) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // A failed ASSERT leaves just this function, so the test goes on to its next line.
    ASSERT_TRUE(record.saw(line)) << line;
  }

  ModkeyRecord record;
  test::ManualWaitClock clock;
  std::optional<Sender<ModkeyEvent>> sender;
  // Last member, so destroyed first: its destructor requests stop and joins while the record,
  // clock and sender still exist.
  std::jthread thread;
};

TEST(ModkeyFsmLoop, TheHoldDeadlineEndsTheWaitAt250Ms) {
  {
    ModkeyThread fsm;
    fsm.key(DictationDown, "mark 1");
    // One millisecond short of the deadline, so the key-up must come out as a tap.
    fsm.clock.advance(milliseconds(249));
    fsm.key(DictationUp, "release 1");
    EXPECT_EQ(fsm.record.calls(), (Lines{"mark 1", "press tap 1", "release 1"}));
  }
  {
    ModkeyThread fsm;
    fsm.key(DictationDown, "mark 1");
    // At 200 the deadline is still 50 ms off; the second step lands on exactly 250, where the hold
    // is due.
    fsm.clock.advance(milliseconds(200));
    fsm.clock.advance(milliseconds(50));
    fsm.await("press held 1");
    fsm.key(DictationUp, "release 1");
    EXPECT_EQ(fsm.record.calls(), (Lines{"mark 1", "press held 1", "release 1"}));
  }
}

TEST(ModkeyFsmLoop, EndsWhenEverySenderIsGone) {
  ModkeyThread fsm;
  fsm.key(DictationDown, "mark 1");  // waiting with a deadline
  // The clock has not moved and no stop is requested, so the join below returns only if the closed
  // channel ends the wait. No held press may appear.
  fsm.sender.reset();
  fsm.thread.join();
  EXPECT_EQ(fsm.record.calls(), (Lines{"mark 1"}));
}

TEST(ModkeyDebugInjector, PlaysItsSequenceAfterSixSeconds) {
  struct Case {
    const char* value;
    std::vector<ModkeyEvent> events;
    std::vector<milliseconds> waits;
  };
  // `waits` starts with the 6 s before the log line. The first event's zero delay is not slept and
  // has no entry.
  const Case cases[] = {
      {"hold", {DictationDown, DictationUp}, {milliseconds(6000), milliseconds(1500)}},
      {"chord", {DictationDown, Chorded, DictationUp}, {milliseconds(6000), milliseconds(100), milliseconds(200)}},
      {"double",
       {DictationDown, DictationUp, DictationDown, DictationUp},
       {milliseconds(6000), milliseconds(80), milliseconds(150), milliseconds(80)}},
      {"tap", {DictationDown, DictationUp}, {milliseconds(6000), milliseconds(80)}},
      {"", {DictationDown, DictationUp}, {milliseconds(6000), milliseconds(80)}},
  };
  for (const Case& c : cases) {
    auto [sender, receiver] = make_channel<ModkeyEvent>();
    std::vector<milliseconds> waits;
    std::vector<std::string> logged;
    // The fake sleep notes the wait and returns true at once; the comma expression does both in
    // one return.
    modkey_debug_injector(
        c.value, sender, [&](std::stop_token, milliseconds wait) { return waits.push_back(wait), true; },
        [&](std::string_view line) { logged.emplace_back(line); }, {});
    std::vector<ModkeyEvent> events;
    while (const std::optional<ModkeyEvent> event = receiver.try_recv()) events.push_back(*event);
    EXPECT_EQ(events, c.events) << c.value;
    EXPECT_EQ(waits, c.waits) << c.value;
    EXPECT_EQ(logged, Lines{"DEBUG: modkey injecting '" + std::string(c.value) + "'"});
  }

  std::vector<std::string> logged;
  modkey_debug_injector(
      "hold", std::nullopt, [](std::stop_token, milliseconds) { return true; },
      [&](std::string_view line) { logged.emplace_back(line); }, {});
  EXPECT_EQ(logged, Lines{"DEBUG: modkey injecting 'hold'"}) << "no channel: logged, nothing sent";
}

}  // namespace
}  // namespace quillon
