/*
 * Runs the region commands on a Regions object over a test rig with two pinned regions, "Notes"
 * and "b". One test reads the list and the cards, including a card whose session has been taken
 * for dictation; the other walks a table of actions with a fresh rig for each row, so no row sees
 * the state another left. Hotkey commands are collected in a vector instead of being sent, which
 * lets the rows check the Press and Release pair.
 */
#include "commands/region_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_testing/region_rig.h"
#include "regions/region_cards.h"

namespace quillon {
namespace {

struct RegionCommandRig {
  RegionCommandRig() {
    rig.desk.set_front(std::nullopt);  // every pin a card
    rig.pin("Notes");
    rig.pin("b");
  }
  // Runs the action, recording the hotkey commands it posts.
  Status act(std::string_view name, std::string_view action) {
    return region_action(*rig.app, regions, name, action, [this](HotkeyCommand command) {
      posted.push_back(command);
      return true;
    });
  }

  test::RegionRig rig;
  Regions regions{rig.env};
  std::vector<HotkeyCommand> posted;
};

TEST(RegionCommands, ListAndCardState) {
  RegionCommandRig t;
  test::RegionRig& rig = t.rig;
  Regions& regions = t.regions;
  EXPECT_EQ(*regions_list(*rig.app, regions), regions_list_json(*rig.base.state));
  EXPECT_EQ(*region_card_state(*rig.app, regions, "nope"), "null");
  EXPECT_EQ(*region_card_state(*rig.app, regions, "b"),
            R"({"app":null,"attached":false,"md":"","name":"b","slug":"b","text":"","tier":"c"})");

  struct Case {
    const char* what;
    std::optional<std::string> pill_text;  // none: the pill holds no engine
    std::string text;
  };
  // Both passes attach the region to the pill; they differ in whether the pill's take holds an
  // engine. Without one the card still counts as attached, but its text is empty.
  for (const Case& c : {Case{"the pill's text", "Live words.", "Live words."}, Case{"no pill engine", std::nullopt, ""}}) {
    {
      auto pill = rig.base.state->pill->lock();
      pill->take.emplace().region_slug = "Notes";
      if (c.pill_text) pill->take->engine.emplace().push_typed_text(*c.pill_text);
    }
    // take_active_region_session works on the active region, and the rig leaves "b" active, so
    // "Notes" is set here first.
    rig.base.state->regions->lock()->active = "Notes";
    std::optional<RegionSession> taken = regions.take_active_region_session(*rig.app);
    ASSERT_TRUE(taken);
    // The card is looked up by the slug "notes", while the region's name is "Notes".
    const nlohmann::json card = nlohmann::json::parse(*region_card_state(*rig.app, regions, "notes"));
    EXPECT_EQ(card.at("attached"), true) << c.what;
    EXPECT_EQ(card.at("text"), c.text) << c.what;
    EXPECT_EQ(card.at("md"), c.text) << c.what;
    // Hands the engine back so that the second pass can take the session again.
    regions.store_region_session(*rig.app, "Notes", std::move(taken->engine));
  }
}

TEST(RegionCommands, Actions) {
  struct Case {
    const char* what;
    std::string name;
    std::string action;
    PillPhase phase;
    std::string error;  // empty: null
    bool summons;
    std::string message;
    std::optional<std::string> active;
  };
  // The rig pins "b" last, so "b" stays active wherever an action fails or does not move the
  // focus. An unknown name under "dictate" still summons the pill: the refusal arrives as a
  // message, not as an error.
  const Case cases[] = {
      {"dictate, idle", "Notes", "dictate", PillPhase::Idle, "", true, "dictation \u2192 \u201cNotes\u201d", "Notes"},
      {"dictate, pill up", "Notes", "dictate", PillPhase::Open, "", false, "dictation \u2192 \u201cNotes\u201d", "Notes"},
      {"dictate, unknown name", "zz", "dictate", PillPhase::Idle, "", true, "no region named \u201czz\u201d", "b"},
      {"focus", "Notes", "focus", PillPhase::Idle, "", false, "dictation \u2192 \u201cNotes\u201d", "Notes"},
      {"unpin", "Notes", "unpin", PillPhase::Idle, "", false, "\u201cNotes\u201d closed (empty)", "b"},
      {"park", "b", "park", PillPhase::Idle, "", false, "\u201cb\u201d parked", "b"},
      {"sync", "b", "sync", PillPhase::Idle, "", false, "\u201cb\u201d is current \u2014 nothing to sync", "b"},
      {"case matters", "Notes", "Dictate", PillPhase::Idle, "unknown region action Dictate", false, "", "b"},
      {"not an action", "Notes", "pin", PillPhase::Idle, "unknown region action pin", false, "", "b"},
  };
  for (const Case& c : cases) {
    RegionCommandRig t;
    t.rig.base.state->pill->lock()->phase = c.phase;
    // Counted after the rig's own pins, so the difference below is what this action reported.
    const std::size_t before = t.rig.messages().size();
    const Status done = t.act(c.name, c.action);
    EXPECT_EQ(done.ok() ? "" : done.error(), c.error) << c.what;
    const std::vector<std::string> messages = t.rig.messages();
    EXPECT_EQ(messages.size(), before + (c.message.empty() ? 0 : 1)) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(messages.back(), c.message) << c.what;
    }
    EXPECT_EQ(t.rig.base.state->regions->lock()->active, c.active) << c.what;
    if (!c.summons) {
      EXPECT_TRUE(t.posted.empty()) << c.what;
      continue;
    }
    // A fatal check, because the lines below index both elements.
    ASSERT_EQ(t.posted.size(), 2u) << c.what;
    EXPECT_EQ(t.posted[0].code, HotkeyCode::Press);
    EXPECT_EQ(t.posted[0].source, PressSource::Tap);
    EXPECT_EQ(t.posted[1].code, HotkeyCode::Release);
    EXPECT_EQ(t.posted[0].press_id, t.posted[1].press_id);
    EXPECT_NE(t.posted[0].press_id, 0u);
  }
}

}  // namespace
}  // namespace quillon
