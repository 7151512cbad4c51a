/*
 * Checks regions from name resolution and pinning through live writes, demotion and unpinning to
 * the payloads and card windows, against a scripted desktop, shell and insertion instead of real
 * ones. The table tests build a fresh rig for a case, bend the desktop or the state, run one
 * action and compare the pill messages, log lines, windows and region state it leaves. Unpinning
 * and giving back a session hand work to background workers, so those tests join them before
 * reading results. State sits behind locks, and region functions are called with those locks
 * released.
 */
#include "regions/regions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_testing/region_rig.h"
#include "regions/region_cards.h"
#include "regions/region_names.h"

namespace quillon {
namespace {

using test::RegionRig;
using namespace std::chrono_literals;

// The expected texts are spelled out instead of built from the header's constants, so a change of
// wording there shows up as a failure here.
const std::string kLive = "\u201cx\u201d pinned \u2014 writing live into gedit";
const std::string kCard = "\u201cx\u201d pinned as a card";
const std::string kSecure = "secure field \u2014 pinning as a card";

// The count is of characters, not bytes: "é" is two bytes in UTF-8 but gives one hyphen, so "Café"
// becomes "caf-". Hyphens at either end stay, and "Ü" is replaced, not lowered to "ü".
TEST(RegionNames, SlugKeepsOneCharacterPerCharacter) {
  struct Case {
    const char* name;
    const char* slug;
  };
  for (const Case& c : {Case{"Meeting Notes", "meeting-notes"}, Case{"Q3 plan!", "q3-plan-"}, Case{"Café", "caf-"},
                        Case{"Über Notiz", "-ber-notiz"}})
    EXPECT_EQ(region_slug(c.name), c.slug) << c.name;
}

// The order is an explicit name, then the active region, then a sole remaining region. An explicit
// name must match exactly, so "B" does not find "b" and does not fall back to another region
// either.
TEST(RegionNames, ResolveNameTakesTheNameTheActiveOrTheOnlyRegion) {
  // Builds the state by hand, without pinning, so that it can hold combinations such as an active
  // name that has no region.
  auto state = [](std::vector<std::string> names, std::optional<std::string> active) {
    RegionsState regions;
    for (const std::string& name : names) {
      Region region;
      region.name = name;
      region.slug = region_slug(name);
      regions.regions.push_back(std::move(region));
    }
    regions.active = std::move(active);
    return regions;
  };
  struct Case {
    const char* what;
    RegionsState regions;
    std::optional<std::string> name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"named", state({"a", "b"}, std::nullopt), "b", "b"},
      {"named, case differs", state({"a", "b"}, std::nullopt), "B", std::nullopt},
      {"active", state({"a", "b"}, "a"), std::nullopt, "a"},
      {"active gone, one left", state({"b"}, "a"), std::nullopt, "b"},
      {"two, none active", state({"a", "b"}, std::nullopt), std::nullopt, std::nullopt},
      {"empty", state({}, std::nullopt), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_region_name(c.regions, c.name), c.expected) << c.what;
}

// Tier A needs every check to pass: a foreign application in front that is not excluded, writes
// enabled, no secure input, and a focused editable field whose selection can be read, set and read
// back the same. One failure gives a card, and the pin itself still succeeds.
TEST(RegionPins, TierAnchorAndHintsFollowTheTarget) {
  struct Case {
    const char* what;
    std::function<void(RegionRig&)> setup;
    RegionTier tier;
    // Whether a caret position is expected. It does not depend on the tier: a browser or password
    // field becomes a card but still gives the card a place to open.
    bool anchor;
    // Order matters: the secure hint comes before the message that confirms the card.
    std::vector<std::string> messages;
    // The application class expected in the log line. It defaults to the rig's own front
    // application and is empty when nothing is in front.
    std::string bundle = "gedit";
  };
  auto front_class = [](std::string app_class) {
    return [app_class](RegionRig& rig) {
      // Adding an application does not bring it forward, so the same id 9 is then set as the front
      // one.
      rig.desk.add_app(target::TargetApp{9, app_class, app_class, "", 3});
      rig.desk.set_front(9);
    };
  };
  const Case cases[] = {
      {"probe passes", [](RegionRig&) {}, RegionTier::A, true, {kLive}},
      {"own app in front", front_class("com.quillon.app"), RegionTier::C, false, {kCard}, "com.quillon.app"},
      {"nothing in front", [](RegionRig& rig) { rig.desk.set_front(std::nullopt); }, RegionTier::C, false, {kCard}, ""},
      {"listed id", front_class("org.mozilla.firefox"), RegionTier::C, true, {kCard}, "org.mozilla.firefox"},
      {"browser class", front_class("firefox-esr"), RegionTier::C, true, {kCard}, "firefox-esr"},
      {"terminal class", front_class("kitty"), RegionTier::C, true, {kCard}, "kitty"},
      {"writes off", [](RegionRig& rig) { rig.base.state->settings->lock()->region_writes_enabled = false; },
       RegionTier::C, true, {kCard}},
      {"secure input", [](RegionRig& rig) { rig.desk.set_secure_input(true); }, RegionTier::C, true, {kSecure, kCard}},
      {"password field",
       [](RegionRig& rig) { rig.desk.edit_element(test::kRegionFieldKey, [](auto& e) { e.password = true; }); },
       RegionTier::C, true, {kSecure, kCard}},
      {"no focus", [](RegionRig& rig) { rig.desk.focus(std::nullopt); }, RegionTier::C, false, {kCard}},
      {"no focus, secure input",
       [](RegionRig& rig) {
         // With both conditions at once the secure hint must still appear, although there is no
         // field to inspect and so no anchor.
         rig.desk.focus(std::nullopt);
         rig.desk.set_secure_input(true);
       },
       RegionTier::C, false, {kSecure, kCard}},
      {"not editable",
       [](RegionRig& rig) { rig.desk.edit_element(test::kRegionFieldKey, [](auto& e) { e.editable = false; }); },
       RegionTier::C, true, {kCard}},
      {"selection unreadable", [](RegionRig& rig) { rig.desk.fail(test::ScriptedDesktop::Op::Selection, "no"); },
       RegionTier::C, true, {kCard}},
      {"selection not settable", [](RegionRig& rig) { rig.desk.fail(test::ScriptedDesktop::Op::SetSelection, "no"); },
       RegionTier::C, true, {kCard}},
      {"reads back otherwise",
       [](RegionRig& rig) { rig.desk.edit_element(test::kRegionFieldKey, [](auto& e) { e.selection_drift = 1; }); },
       RegionTier::C, true, {kCard}},
  };
  for (const Case& c : cases) {
    // A new rig per case keeps scripted failures and edited elements from leaking into the next
    // one.
    RegionRig rig;
    c.setup(rig);
    rig.pin("x");
    const std::optional<Region> region = rig.region("x");
    ASSERT_TRUE(region) << c.what;
    EXPECT_EQ(region->tier, c.tier) << c.what;
    EXPECT_EQ(region->slug, "x");
    EXPECT_EQ(region->anchor.has_value(), c.anchor) << c.what;
    if (c.anchor) {
      EXPECT_EQ(*region->anchor, (CaretRect{10, 20, 2, 16})) << c.what;
    }
    // Only a live region keeps hold of its field; a card has none, because its text goes to
    // whatever has the focus at unpin.
    EXPECT_EQ(region->field.has_value(), c.tier == RegionTier::A) << c.what;
    EXPECT_EQ(rig.messages(), c.messages) << c.what;
    // The whole log is compared, so a second line from the same pin would fail the case too.
    EXPECT_EQ(rig.logs(), std::vector<std::string>{"telemetry: region_pinned tier=" +
                                                   std::string(region_tier_log_letter(c.tier)) + " bundle=" + c.bundle +
                                                   " seeded=false"})
        << c.what;
    // A new pin becomes the active region without a separate focus call.
    EXPECT_EQ(*rig.base.state->regions->lock()->active, "x");
    // The card window follows the tier at once: a live region must not open one.
    EXPECT_EQ(rig.shell.has_window("region-x"), c.tier == RegionTier::C) << c.what;
    EXPECT_EQ(rig.shell.sent_named("regions").size(), 1u) << c.what;
  }
}

// A refused pin may send its one message, but must add no region and no log line.
TEST(RegionPins, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::string name;
    bool from_selection;
    std::string message;
  };
  // Eight pins fill the limit, so the ninth is refused whatever its name. "notes" and "Notes" are
  // different names but share the slug "notes", and the slug labels the card window, so both
  // cannot be pinned together.
  const Case cases[] = {
      {"ninth", {"a", "b", "c", "d", "e", "f", "g", "h"}, "i", false, "8 regions live \u2014 unpin one first"},
      {"duplicate", {"Notes"}, "Notes", false, "\u201cNotes\u201d is already pinned"},
      {"same card", {"Notes"}, "notes", false,
       "\u201cnotes\u201d would share a card with \u201cNotes\u201d \u2014 pick another name"},
      {"selection", {}, "quote", true,
       "selection pinning is coming later \u2014 \u201cquill pin \u27e8name\u27e9\u201d starts a fresh region"},
  };
  for (const Case& c : cases) {
    RegionRig rig;
    for (const std::string& name : c.before) rig.pin(name);
    // The baselines are taken after the preparing pins, because those send messages and write log
    // lines of their own.
    const std::size_t logged = rig.logs().size();
    const std::size_t messages = rig.messages().size();
    pin_region(*rig.app, rig.env, c.name, c.from_selection);
    EXPECT_EQ(rig.base.state->regions->lock()->regions.size(), c.before.size()) << c.what;
    ASSERT_EQ(rig.messages().size(), messages + 1) << c.what;
    EXPECT_EQ(rig.messages().back(), c.message) << c.what;
    EXPECT_EQ(rig.logs().size(), logged) << c.what;
  }
}

// The settings, the stored library and templates, and the session's macros are all changed before
// the pin, since the region's engine is filled from them at that moment. The new engine must still
// start without text.
TEST(RegionPins, SessionCarriesTheSettingsLibraryAndMacros) {
  RegionRig rig;
  rig.base.state->settings->lock()->paragraph_gap_ms = 4321;
  ASSERT_TRUE(rig.base.state->store->lock()->upsert_global("sig", "Best, Ann", false, 1).ok());
  TemplateSlot slot;
  slot.name = "to";
  ASSERT_TRUE(rig.base.state->store->lock()->upsert_template("memo", {slot}, 1).ok());
  rig.base.state->session->lock()->user_macros["wrap"] = {};
  rig.pin("x");
  // The lock is held to the end of the test because the engine reference below points into the
  // guarded list.
  auto regions = rig.base.state->regions->lock();
  const Engine& engine = *regions->regions.at(0).engine;
  EXPECT_EQ(engine.pause_rules.paragraph_gap_ms, 4321u);
  EXPECT_TRUE(engine.library.contains("sig"));
  EXPECT_TRUE(engine.templates.contains("memo"));
  EXPECT_TRUE(engine.user_macros.contains("wrap"));
  EXPECT_EQ(engine.formed_text(), "");
}

// A live region "x" over the rig's field, the messages and log of the pin cleared.
struct LiveRegion : RegionRig {
  // The pin's log is cleared here under its mutex, while its message stays recorded and is skipped
  // by new_messages.
  LiveRegion() {
    pin("x");
    shell_events_before = shell.sent().size();
    std::lock_guard lock(log_mutex);
    log.clear();
  }
  std::vector<std::string> new_messages() const {
    const std::vector<std::string> all = messages();
    // Skipping one entry relies on a live pin sending exactly one message, the one in kLive.
    return std::vector<std::string>(all.begin() + 1, all.end());
  }
  std::size_t shell_events_before = 0;
};

// Three endings are told apart: written and still live, skipped without a trace, and demoted with
// a reason. Demotion adds one log line, one message and the card window, and the same reason text
// appears in both the log and the message.
TEST(RegionWrite, WritesVerifiedOrDemotesWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(RegionRig&)> setup;
    std::string field_text;
    std::optional<std::string> reason;  // none: stays live
    std::vector<std::string> log;
  };
  // The scripted desktop's key for the element with bus name ":1.5" and path "/other": the two
  // parts joined by a bar.
  const std::string other = ":1.5|/other";
  // "héllo" is six bytes but five characters, and the log says chars=5, so characters are counted.
  const Case cases[] = {
      {"written", [](RegionRig&) {}, "héllo", std::nullopt, {"telemetry: region_write_verified chars=5"}},
      {"app not in front",
       [](RegionRig& rig) {
         // Another application in front is no doubt about the field: the write is skipped and the
         // region stays live.
         rig.desk.add_app(target::TargetApp{9, "xterm", "xterm", "", 3});
         rig.desk.set_front(9);
       },
       "", std::nullopt, {}},
      {"secure input", [](RegionRig& rig) { rig.desk.set_secure_input(true); }, "", "secure input engaged", {}},
      {"password focus",
       [&](RegionRig& rig) {
         // The password field is also a different field from the pinned one, yet the reason is
         // secure input. The secure check therefore has to come before the comparison with the
         // pinned field.
         auto field = test::text_field(target::ElementId{":1.5", "/other"}, test::kRegionWindowKey);
         field.password = true;
         rig.desk.add_element(field);
         rig.desk.focus(other);
       },
       "", "secure input engaged", {}},
      {"no focus", [](RegionRig& rig) { rig.desk.focus(std::nullopt); }, "", "no focused element", {}},
      {"another field",
       [&](RegionRig& rig) {
         // The same situation without the password flag: now the comparison with the pinned field
         // decides, even though both fields are in one window.
         rig.desk.add_element(test::text_field(target::ElementId{":1.5", "/other"}, test::kRegionWindowKey));
         rig.desk.focus(other);
       },
       "", "the pinned field lost focus", {}},
      {"write fails", [](RegionRig& rig) { rig.desk.fail(test::ScriptedDesktop::Op::WriteText, "refused"); }, "",
       "refused", {}},
      {"not advanced",
       [](RegionRig& rig) {
         // The text reaches the field but the selection stays put, so the write counts as
         // unverified. The field keeps "héllo" and the region still becomes a card.
         rig.desk.edit_element(test::kRegionFieldKey, [](auto& e) { e.after_write = test::AfterWrite::Stay; });
       },
       "héllo", "selection did not advance after AX write (write accepted \u2014 unverified)", {}},
  };
  for (const Case& c : cases) {
    LiveRegion rig;
    c.setup(rig);
    region_write(*rig.app, rig.env, "x", "héllo");
    EXPECT_EQ(rig.desk.text_of(test::kRegionFieldKey), c.field_text) << c.what;
    EXPECT_EQ(rig.tier("x"), c.reason ? RegionTier::C : RegionTier::A) << c.what;
    std::vector<std::string> log = c.log;
    std::vector<std::string> messages;
    if (c.reason) {
      log.push_back("telemetry: region_demoted reason=" + *c.reason);
      messages.push_back("\u201cx\u201d moved to a card \u2014 " + *c.reason + "; no text lost");
    }
    EXPECT_EQ(rig.logs(), log) << c.what;
    EXPECT_EQ(rig.new_messages(), messages) << c.what;
    EXPECT_EQ(rig.shell.has_window("region-x"), c.reason.has_value()) << c.what;
  }
}

// Empty text, an unknown name and a card are all silent. The empty log at the end also shows that
// parking a live region does not log a demotion.
TEST(RegionWrite, SkipsEmptyTextCardsAndUnknownRegions) {
  LiveRegion rig;
  region_write(*rig.app, rig.env, "x", "");
  region_write(*rig.app, rig.env, "nope", "text");
  park_region(*rig.app, rig.env, "x");
  region_write(*rig.app, rig.env, "x", "text");
  EXPECT_EQ(rig.desk.text_of(test::kRegionFieldKey), "");
  EXPECT_TRUE(rig.logs().empty());
}

TEST(RegionDemotion, HintAtMostOncePerQuietTime) {
  struct Case {
    const char* what;
    std::chrono::steady_clock::duration later;
    bool hint;
  };
  // Elapsed time is compared in whole seconds and must exceed 300: 300.999 s counts as 300 and
  // stays quiet, 301 s hints again. A clock that reads earlier than the last hint stays quiet too.
  const Case cases[] = {{"300 s", 300s + 999ms, false}, {"301 s", 301s, true}, {"clock earlier", -5s, false}};
  for (const Case& c : cases) {
    LiveRegion rig;
    demote_region(*rig.app, rig.env, "x", "first");
    const auto first = rig.region("x")->last_card_hint;
    EXPECT_EQ(first, rig.now);
    demote_region(*rig.app, rig.env, "x", "again");  // already a card: nothing
    EXPECT_EQ(rig.logs(), std::vector<std::string>{"telemetry: region_demoted reason=first"}) << c.what;
    // The tier is put back by hand so that the next demotion is a real one; a fresh pin would lose
    // the time of the last hint.
    rig.base.state->regions->lock()->regions.at(0).tier = RegionTier::A;
    rig.now += c.later;
    demote_region(*rig.app, rig.env, "x", "second");
    // The first demotion always hints, so two messages mean the second one did as well.
    EXPECT_EQ(rig.new_messages().size(), c.hint ? 2u : 1u) << c.what;
    // The time moves only when a hint is shown. If quiet demotions moved it too, frequent ones
    // could suppress the hint for good.
    EXPECT_EQ(rig.region("x")->last_card_hint, c.hint ? rig.now : first) << c.what;
    EXPECT_EQ(rig.tier("x"), RegionTier::C);
  }
}

// Pins make the last name active, so after "a" and "b" the active region is "b" unless a case
// changes it.
TEST(RegionActions, FocusUnpinParkSync) {
  struct Case {
    const char* what;
    std::vector<std::string> pinned;  // card regions (the rig's own app is in front)
    std::function<void(RegionRig&)> act;
    std::vector<std::string> messages;
    std::vector<std::string> left;
    std::optional<std::string> active;
  };
  // Builds an action for cases that need nothing more than an unpin; without a name it leaves the
  // choice to name resolution.
  auto unpin = [](std::optional<std::string> name) {
    return [name](RegionRig& rig) { unpin_region(*rig.app, rig.env, name); };
  };
  const Case cases[] = {
      {"focus", {"a", "b"}, [](RegionRig& rig) { focus_region(*rig.app, rig.env, "a"); },
       {"dictation \u2192 \u201ca\u201d"}, {"a", "b"}, "a"},
      {"focus unknown", {"a", "b"}, [](RegionRig& rig) { focus_region(*rig.app, rig.env, "z"); },
       {"no region named \u201cz\u201d"}, {"a", "b"}, "b"},
      {"unpin, two and none active",
       {"a", "b"},
       [](RegionRig& rig) {
         // With two regions and none active the choice would be ambiguous, so nothing is unpinned.
         rig.base.state->regions->lock()->active.reset();
         unpin_region(*rig.app, rig.env, std::nullopt);
       },
       {"no region to unpin"}, {"a", "b"}, std::nullopt},
      {"unpin the only one", {"a"},
       [](RegionRig& rig) {
         // With a single region left, it is chosen even though it is not active.
         rig.base.state->regions->lock()->active.reset();
         unpin_region(*rig.app, rig.env, std::nullopt);
       },
       {"\u201ca\u201d closed (empty)"}, {}, std::nullopt},
      {"unpin the active one", {"a", "b"}, unpin(std::nullopt), {"\u201cb\u201d closed (empty)"}, {"a"}, std::nullopt},
      {"unpin another", {"a", "b"}, unpin("a"), {"\u201ca\u201d closed (empty)"}, {"b"}, "b"},
      {"unpin attached", {"a"},
       [](RegionRig& rig) {
         (void)take_active_region_session(*rig.base.state);
         // While the session is out for a take its text is not in the region, so unpinning is
         // refused and the region stays. Unpinning the active region, by contrast, leaves none
         // active, even when others remain.
         unpin_region(*rig.app, rig.env, "a");
       },
       {"finish dictating before unpinning \u201ca\u201d"}, {"a"}, "a"},
      {"park twice", {"a"},
       [](RegionRig& rig) {
         // Parking a region that is already a card is allowed and confirms again.
         park_region(*rig.app, rig.env, std::nullopt);
         park_region(*rig.app, rig.env, "a");
       },
       {"\u201ca\u201d parked", "\u201ca\u201d parked"}, {"a"}, "a"},
      {"park none", {}, [](RegionRig& rig) { park_region(*rig.app, rig.env, std::nullopt); }, {"no region to park"},
       {}, std::nullopt},
      {"sync", {"a"}, [](RegionRig& rig) { sync_region(*rig.app, std::nullopt); },
       {"\u201ca\u201d is current \u2014 nothing to sync"}, {"a"}, "a"},
      {"sync none", {}, [](RegionRig& rig) { sync_region(*rig.app, "z"); }, {"no region to sync"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    RegionRig rig;
    // With no application in front, each pin becomes a card, which keeps these cases clear of live
    // writes.
    rig.desk.set_front(std::nullopt);
    for (const std::string& name : c.pinned) rig.pin(name);
    const std::size_t before = rig.messages().size();
    c.act(rig);
    // Waits for background work, so that a late message or delivery cannot be missed by the checks
    // below.
    rig.join();
    const std::vector<std::string> all = rig.messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.messages) << c.what;
    std::vector<std::string> left;
    for (const Region& region : rig.base.state->regions->lock()->regions) left.push_back(region.name);
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(rig.base.state->regions->lock()->active, c.active) << c.what;
    // All regions here are empty, and an empty card must close without touching the insertion.
    EXPECT_TRUE(rig.insertion.calls().empty()) << c.what;
  }
}

// A live region's text is already in its field, so unpinning only archives it. A card's text is
// archived and also delivered, which is why a failed delivery can point to Captures. White space
// alone counts as empty: no archive, no delivery, no log line.
TEST(RegionActions, UnpinArchivesAndLandsTheText) {
  struct Case {
    const char* what;
    bool live;
    std::string text;
    std::optional<InsertResult> insert;  // none: nothing is delivered
    std::vector<std::string> messages;
    std::vector<std::string> log;
  };
  // "Some words." has 11 characters, which is the count the scripted commit reports and the log
  // line repeats.
  const Case cases[] = {
      {"live", true, "Some words.", std::nullopt, {"\u201cx\u201d released"}, {"telemetry: region_unpin tier=a"}},
      {"card", false, "Some words.", InsertCommitted{3, 11, InsertStrategy::Paste}, {"\u201cx\u201d landed"},
       {"telemetry: region_unpin tier=c strategy=Paste chars=11"}},
      {"card, nothing focused", false, "Some words.", InsertFailed{"no focused field \u2014 nothing inserted"},
       {"error: \u201cx\u201d: no focused field \u2014 nothing inserted \u2014 the text is in Captures"},
       {"region unpin paste failed: no focused field \u2014 nothing inserted"}},
      {"card of white space", false, " ", std::nullopt, {"\u201cx\u201d closed (empty)"}, {}},
  };
  for (const Case& c : cases) {
    LiveRegion rig;
    // Parked before the text is given, so the text waits in a card and its only way out is the
    // unpin.
    if (!c.live) park_region(*rig.app, rig.env, "x");
    rig.give_text("x", c.text);
    if (c.insert) rig.insertion.answer(*c.insert);
    const std::size_t before = rig.messages().size();
    unpin_region(*rig.app, rig.env, "x");
    rig.join();
    const std::vector<std::string> all = rig.messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.messages) << c.what;
    std::vector<std::string> log = rig.logs();
    std::erase_if(log, [](const std::string& line) { return line.starts_with("telemetry: region_demoted"); });
    EXPECT_EQ(log, c.log) << c.what;
    EXPECT_EQ(rig.insertion.calls().size(), c.insert ? 1u : 0u) << c.what;
    // The archive is checked for the failed delivery as well: the text must be there even though
    // nothing landed.
    EXPECT_EQ(*rig.base.state->cap->lock(), c.text == " " ? "" : c.text) << c.what;
    EXPECT_FALSE(rig.region("x")) << c.what;
  }
}

TEST(RegionViews, ListAndCardPayloads) {
  RegionRig rig;
  rig.desk.set_front(std::nullopt);
  rig.pin("Notes");
  rig.pin("b");
  std::string words;
  // Sixty times five characters is 300, enough to pass the 280-character limit of the preview.
  for (int i = 0; i < 60; ++i) words += "word ";
  rig.give_text("Notes", words);
  // Cleared so that neither entry is reported as focused.
  rig.base.state->regions->lock()->active.reset();
  // Read back from the engine, which may format the typed words, so that the expected count and
  // preview follow its real output.
  const std::string text = region_plain_text(*rig.base.state->regions->lock()->regions.at(0).engine);
  ASSERT_GT(text.size(), 280u) << text;
  // The list keeps the order of pinning. "chars" gives the full length while "preview" stops at
  // 280 characters.
  EXPECT_EQ(regions_list_json(*rig.base.state),
            R"([{"name":"Notes","slug":"notes","tier":"c","app_name":null,"chars":)" + std::to_string(text.size()) + R"(,"preview":")" +
                text.substr(0, 280) +
                R"(","focused":false,"attached":false},{"name":"b","slug":"b","tier":"c","app_name":null,)"
                R"("chars":0,"preview":"","focused":false,"attached":false}])");
  const std::optional<RegionCard> card = region_card_by_slug(*rig.base.state, "b");
  ASSERT_TRUE(card);
  EXPECT_EQ(write_region_card_json(*card),
            R"({"app":null,"attached":false,"md":"","name":"b","slug":"b","text":"","tier":"c"})");
  // The lookup goes by slug alone, so the display name "Notes" finds nothing where "notes" would.
  EXPECT_FALSE(region_card_by_slug(*rig.base.state, "Notes"));

  // Attached: no text in the list; the card shows the pill's text, or none.
  rig.base.state->regions->lock()->active = "Notes";
  std::optional<RegionSession> taken = take_active_region_session(*rig.base.state);
  ASSERT_TRUE(taken);
  const RegionView attached = region_view(rig.base.state->regions->lock()->regions.at(0), "Notes");
  EXPECT_EQ(attached, (RegionView{"Notes", "notes", RegionTier::C, std::nullopt, 0, "", true, true}));
  // The region's engine is out and the pill has no take yet, so the card exists but has no text to
  // show.
  EXPECT_EQ(region_card_by_slug(*rig.base.state, "notes")->text, "");
  {
    // The inner block releases the pill's lock before the card lookup below, which reads the pill
    // itself.
    auto pill = rig.base.state->pill->lock();
    // The take is tied to the region by its name "Notes", not by the slug "notes".
    pill->take.emplace().region_slug = "Notes";
    pill->take->engine.emplace().push_typed_text("Live words.");
  }
  const RegionCard live = *region_card_by_slug(*rig.base.state, "notes");
  EXPECT_EQ(live.text, "Live words.");
  EXPECT_TRUE(live.attached);

  // The region card goes only to the card's window, and not at all for a name gone.
  const std::size_t cards = rig.shell.sent_named("region_card").size();
  emit_region_card(*rig.app, "gone");
  EXPECT_EQ(rig.shell.sent_named("region_card").size(), cards);
  emit_region_card(*rig.app, "Notes");
  ASSERT_EQ(rig.shell.sent_named("region_card").size(), cards + 1);
  EXPECT_EQ(rig.shell.sent_named("region_card").back().label, "region-notes");
}

TEST(RegionSessions, TakeAndStore) {
  RegionRig rig;
  rig.desk.set_front(std::nullopt);
  EXPECT_FALSE(take_active_region_session(*rig.base.state)) << "nothing active";
  rig.pin("a");
  rig.give_text("a", "Kept.");
  // An active name that matches no region must yield nothing; the take does not fall back to the
  // only region as name resolution does.
  rig.base.state->regions->lock()->active = "gone";
  EXPECT_FALSE(take_active_region_session(*rig.base.state)) << "active name without a region";
  rig.base.state->regions->lock()->active = "a";
  std::optional<RegionSession> taken = take_active_region_session(*rig.base.state);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "a");
  // The first take moved the engine out, so the region is attached and a second take has nothing
  // to give.
  EXPECT_FALSE(take_active_region_session(*rig.base.state)) << "second take";

  const std::size_t cards = rig.shell.sent_named("region_card").size();
  // Giving the session back restores the text, ends the attachment and refreshes the card once.
  store_region_session(*rig.app, "a", std::move(taken->engine));
  EXPECT_EQ(region_card_by_slug(*rig.base.state, "a")->text, "Kept.");
  EXPECT_FALSE(region_view(rig.base.state->regions->lock()->regions.at(0), "a").attached);
  EXPECT_EQ(rig.shell.sent_named("region_card").size(), cards + 1);

  // Returned after its region was unpinned: archived, and only the list is sent.
  taken = take_active_region_session(*rig.base.state);
  unpin_region(*rig.app, rig.env, "a");  // refused: attached
  // The unpin above is refused while attached, so the list is emptied directly to reach the state
  // where the returning session has no region.
  rig.base.state->regions->lock()->regions.clear();
  const std::size_t lists = rig.shell.sent_named("regions").size();
  store_region_session(*rig.app, "a", std::move(taken->engine));
  // The archive is written by a worker, so it can be read only after the join.
  rig.join();
  EXPECT_EQ(*rig.base.state->cap->lock(), "Kept.");
  EXPECT_EQ(rig.shell.sent_named("region_card").size(), cards + 1);
  EXPECT_EQ(rig.shell.sent_named("regions").size(), lists + 1);
}

// The card must appear without taking the focus, since the user goes on working in the field that
// was pinned.
TEST(RegionCardWindows, BuiltOnceBesideTheAnchorWithoutTakingTheFocus) {
  RegionRig rig;
  rig.desk.edit_element(test::kRegionFieldKey, [](auto& e) { e.extents = target::Extents{100, 200, 2, 18}; });
  // Turning writes off gives a card while the field stays readable, so the anchor is still known.
  rig.base.state->settings->lock()->region_writes_enabled = false;
  rig.pin("Notes");
  // Window work is queued for the main thread and has not happened until the queue is run.
  rig.run_main_thread();
  const auto window = rig.shell.window("region-notes");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.page, "index.html#region/notes");
  EXPECT_EQ(window->spec.title, "Quill \u2014 Notes");
  // The window is specified in points; the equal pixel size holds because the rig's scale is 1.
  EXPECT_EQ(window->inner_size, (platform::PhysicalSize{340, 230}));
  EXPECT_FALSE(window->spec.visible);
  EXPECT_FALSE(window->spec.decorations);
  EXPECT_TRUE(window->spec.transparent);
  EXPECT_TRUE(window->spec.always_on_top);
  EXPECT_TRUE(window->spec.resizable);
  EXPECT_TRUE(window->floating_panel);
  // Built hidden and shown afterwards, so the spec says not visible while the window itself is.
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->focused);
  // From the caret at 100, 200 with height 18: x is 100 + 12 = 112 and y is 200 + 18 + 12 = 230.
  EXPECT_EQ(window->outer_position, (platform::PhysicalPosition{112, 230}));

  // Re-opened and reused by a later region of the same slug: never built twice.
  open_region_card_window(*rig.app, rig.env, "Notes");
  unpin_region(*rig.app, rig.env, "Notes");
  // Unpinning hides the window but keeps it, which is what lets the next region reuse it.
  EXPECT_FALSE(rig.shell.window("region-notes")->visible);
  rig.desk.edit_element(test::kRegionFieldKey, [](auto& e) { e.extents = target::Extents{300, 40, 2, 10}; });
  // "NOTES" has the same slug as the region just unpinned. With that one gone the name is accepted
  // and finds the old window.
  rig.pin("NOTES");
  EXPECT_EQ(rig.shell.window_labels(), (std::vector<std::string>{"pill", "region-notes"}));
  EXPECT_TRUE(rig.shell.window("region-notes")->visible);
  // The reused window moves to the new caret: 300 + 12 = 312 and 40 + 10 + 12 = 62.
  EXPECT_EQ(rig.shell.window("region-notes")->outer_position, (platform::PhysicalPosition{312, 62}));
}

}  // namespace
}  // namespace quillon
