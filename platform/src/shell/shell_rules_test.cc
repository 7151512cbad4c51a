/*
 * Checks which chords, events, tray icons and window specs the shell rules accept, and how chords
 * appear in display and error texts. Most tests walk a table and stream the row into the
 * assertion, so a failure tells which row broke. No state passes between tests.
 */
#include "shell/shell_rules.h"

#include <gtest/gtest.h>

namespace quillon::platform {
namespace {

TEST(ParseChord, ReadsModifiersInAnyOrderAndCase) {
  struct Case {
    const char* text;
    unsigned modifiers;
    const char* key;
  };
  // The first two rows must give the same chord, modifiers 2 | 4 = 6 with the key "space";
  // "escape" shows that a chord needs no modifier.
  const Case cases[] = {
      {"alt+shift+space", kChordAlt | kChordShift, "space"},
      {"Shift+ALT+Space", kChordAlt | kChordShift, "space"},
      {"cmd+ctrl+enter", kChordCmd | kChordCtrl, "enter"},
      {"escape", 0, "escape"},
      {"ctrl+v", kChordCtrl, "v"},
      {"alt+7", kChordAlt, "7"},
  };
  for (const Case& c : cases) {
    const Result<Chord> chord = parse_chord(c.text);
    // ASSERT because value() below needs a parsed chord; the first failing row ends the test.
    ASSERT_TRUE(chord) << c.text << ": " << chord.error();
    EXPECT_EQ(chord.value(), (Chord{c.modifiers, c.key})) << c.text;
  }
}

TEST(ParseChord, RefusesMalformedChordsNamingThem) {
  const char* cases[] = {"", "alt+", "+v", "alt++v", "alt+alt+v", "hyper+v", "alt+f13", "alt+shift", "v+alt"};
  for (const char* text : cases) {
    const Result<Chord> chord = parse_chord(text);
    ASSERT_FALSE(chord) << text;
    // The quotes matter for the empty chord: the text looked for is then two quote marks, while a
    // bare empty string would be found in every message.
    EXPECT_NE(chord.error().find("\"" + std::string(text) + "\""), std::string::npos) << chord.error();
  }
}

TEST(ChordDisplayName, UsesTheKeyNamesOfLinuxDesktops) {
  const std::pair<const char*, const char*> cases[] = {
      {"alt+space", "Alt+Space"},         {"cmd+enter", "Super+Enter"},   {"cmd+shift+c", "Super+Shift+C"},
      {"alt+shift+space", "Alt+Shift+Space"}, {"escape", "Esc"},      {"Ctrl+Alt+7", "Ctrl+Alt+7"},
  };
  for (const auto& [chord, shown] : cases) EXPECT_EQ(chord_display_name(chord), shown) << chord;
}

TEST(ShortcutTakenError, IsRecognisedAndNamesTheChord) {
  const std::string taken = shortcut_taken_error("alt+space");
  EXPECT_NE(taken.find("alt+space"), std::string::npos);
  EXPECT_TRUE(is_shortcut_taken_error(taken));
  // This failure names a chord too, so the name alone must not mark an error as a taken shortcut.
  EXPECT_FALSE(is_shortcut_taken_error("failed to register shortcut alt+space: the keyboard has no key space"));
}

TEST(CheckEvent, NeedsANameAndACompleteJsonPayload) {
  EXPECT_TRUE(check_event("doc", R"({"words": 3})").ok());
  EXPECT_TRUE(check_event("doc", "null").ok());
  EXPECT_FALSE(check_event("", "{}").ok());
  EXPECT_FALSE(check_event("doc", "").ok());
  EXPECT_FALSE(check_event("doc", "{} trailing").ok());
  // The text opens with a complete value, 1, so a parser that stopped there would accept it.
  EXPECT_FALSE(check_event("doc", "1); alert(1").ok());
}

TEST(CheckTrayIcon, NeedsFourBytesPerPixel) {
  EXPECT_TRUE(check_tray_icon("main", TrayIcon{2, std::vector<std::uint8_t>(16)}).ok());
  EXPECT_FALSE(check_tray_icon("main", TrayIcon{2, std::vector<std::uint8_t>(12)}).ok());
  // Zero pixels need 0 * 0 * 4 = 0 bytes, so the byte count agrees and the size itself has to be
  // refused.
  EXPECT_FALSE(check_tray_icon("main", TrayIcon{0, {}}).ok());
  EXPECT_FALSE(check_tray_icon("", TrayIcon{2, std::vector<std::uint8_t>(16)}).ok());
}

TEST(CheckWindowSpec, RefusesSpecsTheWindowCouldNotHonour) {
  const auto spec = [](auto change) {
    WindowSpec s;
    s.label = "main";
    s.width = 1280;
    s.height = 820;
    s.min_width = 960;
    s.min_height = 620;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    WindowSpec spec;
    bool ok;
  };
  // The minimum may equal the size (1280) but not pass it (1281). The zero height row clears
  // min_height as well, or 620 > 0 would be reason enough to refuse it.
  const Case cases[] = {
      {"as built", spec([](WindowSpec&) {}), true},
      {"minimum equal to the size", spec([](WindowSpec& s) { s.min_width = 1280; }), true},
      {"wider minimum", spec([](WindowSpec& s) { s.min_width = 1281; }), false},
      {"taller minimum", spec([](WindowSpec& s) { s.min_height = 821; }), false},
      {"no label", spec([](WindowSpec& s) { s.label.clear(); }), false},
      {"zero height", spec([](WindowSpec& s) { s.height = 0; s.min_height = 0; }), false},
      {"icon of 2 x 2", spec([](WindowSpec& s) { s.icon = {2, std::vector<std::uint8_t>(16)}; }), true},
      {"icon short of a pixel", spec([](WindowSpec& s) { s.icon = {2, std::vector<std::uint8_t>(12)}; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_window_spec(c.spec).ok(), c.ok) << c.what;
}

}  // namespace
}  // namespace quillon::platform
