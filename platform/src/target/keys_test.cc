/*
 * Checks the pure helpers (chunking, combination names, element keys) against fixed tables, then
 * the scripted desktop that other tests use in place of a real one. The last test drives that
 * double through the same calls as a real target: write into a field, type, fill the clipboard,
 * paste. Its second half works on one desktop throughout, so each step builds on the text the
 * earlier ones left.
 */
#include "target/keys.h"

#include <gtest/gtest.h>

#include "target_testing/scripted_desktop.h"

namespace quillon::target {
namespace {

TEST(TypeChunks, SplitsAtTwentyUtf16UnitsWithoutSplittingACharacter) {
  const std::string emoji = "\U0001F600";  // two UTF-16 units
  struct Case {
    std::string text;
    std::vector<std::string> chunks;
  };
  // Empty text gives no chunks, not one empty chunk. The emoji cases sit on both sides of the
  // limit: 18 letters and two units fill a chunk exactly, 19 letters leave no room.
  const std::vector<Case> cases = {
      {"", {}},
      {std::string(20, 'a'), {std::string(20, 'a')}},
      {std::string(21, 'a'), {std::string(20, 'a'), "a"}},
      {std::string(19, 'a') + emoji, {std::string(19, 'a'), emoji}},
      {std::string(18, 'a') + emoji, {std::string(18, 'a') + emoji}},
      {std::string(20, 'e') + "\u00e9\n", {std::string(20, 'e'), "\u00e9\n"}},
  };
  for (const Case& c : cases) {
    auto chunks = type_chunks(c.text);
    ASSERT_TRUE(chunks.ok()) << c.text;
    EXPECT_EQ(*chunks, c.chunks) << c.text;
  }
  // A byte UTF-8 never uses, a lead byte without its continuation, an encoded surrogate and an
  // overlong form.
  for (std::string bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"}) EXPECT_FALSE(type_chunks(bad).ok()) << bad;
}

TEST(KeyComboText, NamesModifiersInFixedOrder) {
  EXPECT_EQ(combo_text(paste_combo(false)), "ctrl+v");
  EXPECT_EQ(combo_text(paste_combo(true)), "ctrl+shift+v");
  EXPECT_EQ(combo_text(KeyCombo{true, true, true, "Return"}), "ctrl+shift+alt+Return");
}

TEST(ElementIdKey, RoundTripsAndRejectsMalformedKeys) {
  const ElementId id{":1.42", "/org/a11y/atspi/accessible/7"};
  EXPECT_EQ(ElementId::from_key(id.key()), id);
  // A key needs the bar and a non-empty part on each side of it.
  for (std::string bad : {"", "|/p", ":1.2|", "no-bar"}) EXPECT_EQ(ElementId::from_key(bad), std::nullopt) << bad;
}

// The double stands for real fields in tests of the insertion logic: what it does after a write must
// match what those tests assume.
TEST(ScriptedDesktop, WritesTypingAndPastesLandInTheFocusedField) {
  using test::AfterWrite;
  struct Case {
    AfterWrite after;
    std::string text_after;
    std::optional<TextRange> selection_after;
  };
  const std::vector<Case> cases = {
      {AfterWrite::Advance, "ab\u00e9Zcd", TextRange{4, 4}},
      {AfterWrite::Stay, "ab\u00e9Zcd", TextRange{1, 2}},
      {AfterWrite::Unreadable, "ab\u00e9Zcd", std::nullopt},
      {AfterWrite::Ignore, "abcd", TextRange{1, 2}},
  };
  for (const Case& c : cases) {
    test::ScriptedDesktop desktop;
    // The selection {1, 2} covers "b", so the write replaces it. Advance puts the caret at 1 + 3 =
    // 4: offsets count characters, and the two-byte letter counts once.
    test::ScriptedElement field{{":1.1", "/e"}, "frame", false, true, U"abcd", TextRange{1, 2}};
    field.after_write = c.after;
    desktop.add_element(field);
    EXPECT_TRUE(desktop.write_text(field.id, "b\u00e9Z").ok());
    EXPECT_EQ(desktop.text_of(field.id.key()), c.text_after);
    EXPECT_EQ(desktop.element(field.id.key())->selection, c.selection_after);
  }

  test::ScriptedDesktop desktop;
  desktop.add_element({{":1.1", "/e"}, std::nullopt, false, true, U"", TextRange{}});
  desktop.focus(":1.1|/e");
  ASSERT_TRUE(desktop.type_text(std::string(21, 'x')).ok());
  // 21 letters make two chunks, and a pause follows the last one too.
  EXPECT_EQ(desktop.pauses(), (std::vector<std::int64_t>{2, 2}));
  ASSERT_TRUE(desktop.write({{std::string(kTypeTransient), ""}, {std::string(kTypeUtf8String), "!"}}).ok());
  ASSERT_TRUE(desktop.post_combo(paste_combo(true)).ok());
  EXPECT_EQ(desktop.text_of(":1.1|/e"), std::string(21, 'x') + "!");
  // The transient marker was written with the text but must not come back in a snapshot.
  EXPECT_EQ(desktop.snapshot().value(), (ClipboardItems{{std::string(kTypeUtf8String), "!"}}));
  EXPECT_EQ(desktop.combos(), (std::vector<std::string>{"ctrl+shift+v"}));

  desktop.fail_typing_after(3, "keyboard event");
  EXPECT_FALSE(desktop.type_text(std::string(45, 'y')).ok());
  EXPECT_EQ(desktop.typed_chunks().size(), 3u);
}

}  // namespace
}  // namespace quillon::target
