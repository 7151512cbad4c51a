#include "hotkey_channel/hotkey_channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock/stamps.h"

namespace quillon {
namespace {

TEST(HotkeyCodes, TheChannelNumbersStayFixed) {
  static_assert(static_cast<int>(HotkeyCode::Press) == 0 && static_cast<int>(HotkeyCode::Release) == 1 &&
                static_cast<int>(HotkeyCode::TeardownDone) == 2 && static_cast<int>(HotkeyCode::Send) == 3 &&
                static_cast<int>(HotkeyCode::Escape) == 4 && static_cast<int>(HotkeyCode::ToggleListening) == 5 &&
                static_cast<int>(HotkeyCode::HandsFreeToggle) == 6 &&
                static_cast<int>(HotkeyCode::ShowMainWindow) == 7 && static_cast<int>(HotkeyCode::CopyFormed) == 8 &&
                static_cast<int>(HotkeyCode::SendToPreviousApp) == 9);
  static_assert(sizeof(ModkeyEvent) == 1 && static_cast<int>(ModkeyEvent::DictationDown) == 0 &&
                static_cast<int>(ModkeyEvent::DictationUp) == 1 && static_cast<int>(ModkeyEvent::Chorded) == 2 &&
                static_cast<int>(ModkeyEvent::PttDown) == 3 && static_cast<int>(ModkeyEvent::PttUp) == 4);
  static_assert(static_cast<int>(PressSource::Tap) == 0 && static_cast<int>(PressSource::Held) == 1 &&
                static_cast<int>(PressSource::Shortcut) == 2);

  struct Case {
    const char* chord;
    bool pressed;
    std::optional<HotkeyCode> code;
  };
  const Case cases[] = {
      {"alt+shift+space", true, HotkeyCode::Press},  {"alt+shift+space", false, HotkeyCode::Release},
      {"cmd+enter", true, HotkeyCode::Send},          {"escape", true, HotkeyCode::Escape},
      {"alt+space", true, HotkeyCode::ToggleListening}, {"alt+shift+v", true, HotkeyCode::ShowMainWindow},
      {"cmd+shift+c", true, HotkeyCode::CopyFormed},  {"cmd+shift+v", true, HotkeyCode::SendToPreviousApp},
      {"alt+space", false, std::nullopt},             {"ctrl+q", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcut_command_code(c.chord, c.pressed), c.code) << c.chord << c.pressed;
}

TEST(HotkeyPressIds, EachPressTakesTheNextIdAndItsReleaseCarriesIt) {
  const std::uint64_t before = new_press_id();
  const std::optional<HotkeyCommand> press = shortcut_command("alt+shift+space", true);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->press_id, before + 1);
  EXPECT_EQ(press->source, PressSource::Shortcut);
  EXPECT_EQ(shortcut_command("alt+space", true)->press_id, before + 1) << "takes no new id";
  EXPECT_EQ(shortcut_command("alt+shift+space", false)->press_id, before + 1);
  EXPECT_EQ(shortcut_command("alt+shift+space", true)->press_id, before + 2);
  EXPECT_EQ(new_press_id(), before + 3) << "one counter for every producer of presses";
}

TEST(HotkeyPressIds, TakingAnIdWritesThePressTime) {
  const std::uint64_t before = now_ms_stamp();
  new_press_id();
  const std::uint64_t written = last_press_ms();
  EXPECT_GE(written, before);
  EXPECT_LE(written, now_ms_stamp());
  EXPECT_GT(written, 0u);
}

// "{code} {source} {press id}" of one command, for comparing what a channel received.
std::string command_line(const HotkeyCommand& command) {
  return std::to_string(static_cast<int>(command.code)) + " " + std::to_string(static_cast<int>(command.source)) +
         " " + std::to_string(command.press_id);
}

// The handler end to end on a recording channel. The channel's slot is filled once per process, so this
// runs in a fresh process of its own: there the press counter starts at 0 and no channel exists yet.
void shortcuts_on_a_recording_channel() {
  std::vector<std::string> problems;
  auto expect = [&problems](bool holds, const char* what) {
    if (!holds) problems.emplace_back(what);
  };
  // No channel yet: the command is dropped without a word.
  on_global_shortcut("alt+space", true);
  expect(!send_hotkey_command({HotkeyCode::ToggleListening}), "a send without a channel succeeded");

  auto [sender, receiver] = make_channel<HotkeyCommand>();
  expect(install_hotkey_sender(std::move(sender)), "the slot was filled before");
  auto received = [&receiver] {
    std::vector<std::string> lines;
    while (std::optional<HotkeyCommand> command = receiver.recv_for({}, std::chrono::milliseconds(0))) {
      lines.push_back(command_line(*command));
    }
    return lines;
  };
  using Lines = std::vector<std::string>;
  // A release with no press since start-up carries press id 0.
  on_global_shortcut("alt+shift+space", false);
  expect(received() == Lines{"1 2 0"}, "release without press");
  // Two presses, then the release: each press a new id, the release the second.
  on_global_shortcut("alt+shift+space", true);
  on_global_shortcut("alt+shift+space", true);
  on_global_shortcut("alt+shift+space", false);
  expect(received() == Lines{"0 2 1", "0 2 2", "1 2 2"}, "two presses");
  // A modifier-key press in between takes the next id; the chord's release keeps its own.
  on_global_shortcut("alt+shift+space", true);
  expect(new_press_id() == 4, "the modifier key's id");
  on_global_shortcut("alt+shift+space", false);
  expect(received() == Lines{"0 2 3", "1 2 3"}, "a modifier-key press between");
  // The six chords that act on press, and their releases, which send nothing.
  for (const char* chord : {"cmd+enter", "escape", "alt+space", "alt+shift+v", "cmd+shift+c", "cmd+shift+v"}) {
    on_global_shortcut(chord, true);
    on_global_shortcut(chord, false);
  }
  on_global_shortcut("ctrl+q", true);
  expect(received() == Lines{"3 2 3", "4 2 3", "5 2 3", "7 2 3", "8 2 3", "9 2 3"}, "the six press codes");

  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  std::exit(problems.empty() ? 0 : 1);
}

TEST(GlobalShortcuts, CommandsOnARecordingChannel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shortcuts_on_a_recording_channel(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon
