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
  const Case cases[] = {
      {"alt+shift+space", kChordAlt | kChordShift, "space"},
      {"Shift+ALT+Space", kChordAlt | kChordShift, "space"},
      {"cmd+ctrl+enter", kChordCmd | kChordCtrl, "enter"},
      {"escape", 0, "escape"},
      {"ctrl+v", kChordCtrl, "v"},
      {"alt+7", kChordAlt, "7"},
  };
  for (const Case& c : cases) {
    Chord chord;
    EXPECT_EQ(parse_chord(c.text, chord), std::nullopt) << c.text;
    EXPECT_EQ(chord, (Chord{c.modifiers, c.key})) << c.text;
  }
}

TEST(ParseChord, RefusesMalformedChordsNamingThem) {
  const char* cases[] = {"", "alt+", "+v", "alt++v", "alt+alt+v", "hyper+v", "alt+f13", "alt+shift", "v+alt"};
  for (const char* text : cases) {
    Chord chord;
    const ShellError error = parse_chord(text, chord);
    ASSERT_TRUE(error.has_value()) << text;
    EXPECT_NE(error->find("\"" + std::string(text) + "\""), std::string::npos) << *error;
  }
}

TEST(CheckEvent, NeedsANameAndACompleteJsonPayload) {
  EXPECT_EQ(check_event("doc", R"({"words": 3})"), std::nullopt);
  EXPECT_EQ(check_event("doc", "null"), std::nullopt);
  EXPECT_TRUE(check_event("", "{}").has_value());
  EXPECT_TRUE(check_event("doc", "").has_value());
  EXPECT_TRUE(check_event("doc", "{} trailing").has_value());
  EXPECT_TRUE(check_event("doc", "1); alert(1").has_value());
}

TEST(CheckTrayIcon, NeedsFourBytesPerPixel) {
  EXPECT_EQ(check_tray_icon("main", TrayIcon{2, std::vector<std::uint8_t>(16)}), std::nullopt);
  EXPECT_TRUE(check_tray_icon("main", TrayIcon{2, std::vector<std::uint8_t>(12)}).has_value());
  EXPECT_TRUE(check_tray_icon("main", TrayIcon{0, {}}).has_value());
  EXPECT_TRUE(check_tray_icon("", TrayIcon{2, std::vector<std::uint8_t>(16)}).has_value());
}

}  // namespace
}  // namespace quillon::platform
