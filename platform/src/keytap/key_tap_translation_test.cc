/*
 * Checks how the keymap is derived from symbol names and how the translator follows a sequence of
 * presses and releases. The tests feed key_tap_keymap's result into set_keymap, as a caller would,
 * and compare whole events, so a wrong flag fails as surely as a wrong code.
 */
#include "keytap/key_tap_translation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillon::platform {
namespace {

using enum KeyTapEventType;

// Xvfb's "us" keymap, in part: Super_R 134, Alt_R 108, ISO_Level3_Shift 92, Shift_L 50, 'c' 54.
const std::vector<std::pair<std::uint32_t, std::string>> kUsSymbols = {
    {134, "Super_R"}, {108, "Alt_R"}, {92, "ISO_Level3_Shift"}, {50, "Shift_L"}, {54, "c"}, {133, "Super_L"}};
// Holds the right keys 134 and 108 too, so the steps below also prove that those are recognized
// before the general modifiers.
const std::vector<std::uint32_t> kUsModifiers = {50, 133, 134, 108, 92, 64, 37};

TEST(KeyTapKeymap, RightAltIsAltRElseLevel3Shift) {
  const KeyTapKeymap us = key_tap_keymap(kUsSymbols, kUsModifiers);
  EXPECT_EQ(us.right_super, (std::set<std::uint32_t>{134}));
  // 92 carries the level 3 symbol but stays out, because this layout has an Alt_R.
  EXPECT_EQ(us.right_alt, (std::set<std::uint32_t>{108}));
  // A layout whose right Alt key is AltGr.
  const KeyTapKeymap altgr = key_tap_keymap({{108, "ISO_Level3_Shift"}, {92, "ISO_Level3_Shift"}}, {108, 92});
  // Without an Alt_R, every code with the level 3 symbol counts, not just the first.
  EXPECT_EQ(altgr.right_alt, (std::set<std::uint32_t>{92, 108}));
}

TEST(KeyTapTranslator, TranslatesPressesAndReleasesInOrder) {
  struct Step {
    bool pressed;
    std::uint32_t code;
    bool repeat;
    std::optional<KeyTapEvent> expected;
  };
  // The order matters, since each step starts from the flags the steps before it left. Right Super
  // stays down from the first step until its release, so its flag shows in all events between. The
  // letter 'c' has desktop code 54, the same number as kRightSuperKeyCode, and must still come out
  // as key code 0.
  const std::vector<Step> steps = {
      {true, 134, false, KeyTapEvent{FlagsChanged, kRightSuperKeyCode, kRightSuperFlag}},
      {true, 134, true, std::nullopt},   // a repeat of a held key
      {true, 54, false, KeyTapEvent{KeyDown, 0, kRightSuperFlag}},  // 'c': its code never reads as right Super
      {false, 54, false, std::nullopt},  // an ordinary key's release
      {true, 50, false, KeyTapEvent{FlagsChanged, kOtherModifierCodeBase + 50, kRightSuperFlag}},
      {false, 50, false, KeyTapEvent{FlagsChanged, kOtherModifierCodeBase + 50, kRightSuperFlag}},
      {true, 108, false, KeyTapEvent{FlagsChanged, kRightAltKeyCode, kRightSuperFlag | kRightAltFlag}},
      {false, 134, false, KeyTapEvent{FlagsChanged, kRightSuperKeyCode, kRightAltFlag}},
      {false, 134, false, std::nullopt},  // released twice: nothing new
      {false, 108, false, KeyTapEvent{FlagsChanged, kRightAltKeyCode, 0}},
  };
  // One translator for all steps; a new one for each would lose the held keys.
  KeyTapTranslator translator;
  translator.set_keymap(key_tap_keymap(kUsSymbols, kUsModifiers));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(translator.translate(steps[i].pressed, steps[i].code, steps[i].repeat), steps[i].expected) << "step " << i;
  }
}

TEST(KeyTapTranslator, NewKeymapForgetsHeldKeysAndMovesTheKey) {
  KeyTapTranslator translator;
  translator.set_keymap(key_tap_keymap(kUsSymbols, kUsModifiers));
  // Leaves right Super held, so that there is a flag for the new keymap to forget.
  ASSERT_TRUE(translator.translate(true, 134, false));
  // Right Super moved to code 135.
  translator.set_keymap(key_tap_keymap({{135, "Super_R"}}, {135}));
  // 134 is now an ordinary key, and the flags of 0 show that the held state is gone.
  EXPECT_EQ(translator.translate(true, 134, false), (KeyTapEvent{KeyDown, 0, 0}));
  // Had the old flag survived, this press would look like a key already down and give no event.
  EXPECT_EQ(translator.translate(true, 135, false), (KeyTapEvent{FlagsChanged, kRightSuperKeyCode, kRightSuperFlag}));
}

}  // namespace
}  // namespace quillon::platform
