/*
 * Tests the region verbs with the registry as shipped and with the text that enables them. One
 * test compares the two registries entry by entry, the other runs spoken commands against an
 * engine of each sort. Enabling is done per engine by replacing its registry, so a default engine
 * built alongside still has the shipped one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "registry/canonical_texts.h"
#include "registry/registry.h"

namespace quillon {
namespace {

// Replaces the registry after construction, which leaves the process-wide switch alone.
Engine engine_with_region_verbs() {
  Engine engine;
  engine.registry = load_builtin_registry(registry_text_with_region_verbs());
  return engine;
}

TEST(RegionVerbs, ShipDisabledAndTheEnabledTextAddsTheSixAfterTheOthers) {
  const Registry shipped = load_canonical_registry();
  const Registry enabled = load_builtin_registry(registry_text_with_region_verbs());
  ASSERT_EQ(shipped.functions().size(), 49u);
  ASSERT_EQ(enabled.functions().size(), 55u);
  // The first 49 names must keep their positions, so the six verbs may only be appended: 49 + 6 =
  // 55.
  for (std::size_t i = 0; i < 49; ++i) EXPECT_EQ(enabled.functions()[i].name, shipped.functions()[i].name);

  struct Case {
    const char* name;
    std::vector<std::string> aliases;
    bool required;
    std::string intro;
  };
  const Case cases[] = {
      {"pin", {}, true, ""},
      {"pin_selection", {"pin the selection", "pin selection"}, true, "as"},
      {"unpin", {}, false, ""},
      {"park", {}, false, ""},
      {"sync", {}, false, ""},
      {"region", {"focus region"}, true, ""},
  };
  // Case i is matched with function 49 + i, so the table must follow registry order; "unpin", at
  // index 2, is expected at 51.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(shipped.lookup(c.name), nullptr) << c.name;
    const FunctionSpec& fn = enabled.functions()[49 + i];
    EXPECT_EQ(fn.name, c.name);
    EXPECT_EQ(fn.aliases, c.aliases) << c.name;
    EXPECT_EQ(fn.tier, 2) << c.name;
    EXPECT_EQ(fn.impl, "builtin:region_signal") << c.name;
    EXPECT_EQ(fn.default_scope, DefaultScope::Point) << c.name;
    EXPECT_FALSE(fn.selector_ok) << c.name;
    EXPECT_FALSE(fn.destructive) << c.name;
    ASSERT_EQ(fn.args.size(), 1u) << c.name;
    EXPECT_EQ(fn.args[0].name, "name");
    EXPECT_EQ(fn.args[0].type, ArgType::Phrase);
    EXPECT_EQ(fn.args[0].required, c.required) << c.name;
    EXPECT_EQ(fn.args[0].intro.value_or(""), c.intro) << c.name;
  }
  // A text without the region verbs comes back unchanged, its commented-out entry included.
  EXPECT_EQ(registry_text_with_region_verbs("version: 1\n# - a\n"), "version: 1\n# - a\n");
  // Once engines have read the registry, the switch comes too late and changes nothing.
  EXPECT_FALSE(enable_region_verbs());
  EXPECT_FALSE(region_verbs_enabled());
  EXPECT_EQ(load_canonical_registry().functions().size(), 49u);
}

TEST(RegionVerbs, SpokenVerbsGiveRegionOutcomesOnlyWhenEnabled) {
  struct Case {
    const char* command;
    Outcome outcome;
  };
  const Case cases[] = {
      {"pin meeting notes", Outcome{Outcome::RegionPinRequested{"meeting notes", false}}},
      {"pin the selection as quote", Outcome{Outcome::RegionPinRequested{"quote", true}}},
      {"unpin", Outcome{Outcome::RegionUnpinRequested{std::nullopt}}},
      {"unpin notes", Outcome{Outcome::RegionUnpinRequested{"notes"}}},
      {"park notes", Outcome{Outcome::RegionParkRequested{"notes"}}},
      {"sync", Outcome{Outcome::RegionSyncRequested{std::nullopt}}},
      {"focus region notes", Outcome{Outcome::RegionFocusRequested{"notes"}}},
      {"region notes", Outcome{Outcome::RegionFocusRequested{"notes"}}},
  };
  // Both engines are new for each case, so no command sees the effects of an earlier one.
  for (const Case& c : cases) {
    Engine enabled = engine_with_region_verbs();
    const std::vector<Outcome> outcomes = enabled.run_command(c.command);
    ASSERT_EQ(outcomes.size(), 1u) << c.command;
    EXPECT_EQ(outcomes[0], c.outcome) << c.command;

    Engine shipped;
    // Compares the first seven characters, the length of "region_". What else the shipped engine
    // answers is left open, since these words may mean something different to it.
    for (const Outcome& o : shipped.run_command(c.command))
      EXPECT_NE(outcome_kind_name(o).substr(0, 7), "region_") << c.command;
  }
}

}  // namespace
}  // namespace quillon
