#include "hotkey_channel/hotkey_channel.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quillon
