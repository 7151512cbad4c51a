/*
 * Tests the set-up of engines first on a bare engine and then on the application fixture, where
 * library entries and templates go into a store and are read back. Store errors are brought about
 * with raw SQL. The last test follows reloads into the live session's engine and the pill's,
 * releasing its locks before each reload because the reload takes the same ones.
 */
#include "engine_config/engine_config.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core_testing/test_support.h"
#include "engine_config/reload.h"
#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using test::AppFixture;
using testing_support::template_slot;

// Runs SQL past the store's own methods, to create states such as a malformed template row or a
// missing table. A failed ASSERT_EQ returns from this helper only, so the calling test still goes
// on.
void exec(Store& store, const char* sql) {
  ASSERT_EQ(sqlite3_exec(store.connection(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

TEST(EngineConfigTest, ApplySettingsCopiesFlagsAndReplacesOnlyTheFillerList) {
  Engine engine;
  // A list under another key, to show that only "fillers" is replaced.
  engine.lists["names"] = {FillerWords{{"ana"}, std::nullopt}};
  engine.pause_rules.utterance_gap_ms = 900;  // not a setting: applying settings leaves it

  AppSettings settings;
  settings.strict_wake = false;
  // Zero must reach the engine as it is and not be taken for "unset".
  settings.paragraph_gap_ms = 0;
  // Three cases in one list: "Um" arrives in lower case as {"um"}, the disabled "you know" is left
  // out, and "So  Like", with its two spaces, is split into {"so", "like"} and keeps its position.
  settings.fillers = {{"Um", true, std::nullopt}, {"you know", false, std::nullopt},
                      {"So  Like", true, FillerPosition::Initial}};
  apply_settings_to_engine(settings, engine);
  EXPECT_FALSE(engine.pause_rules.strict_wake);
  EXPECT_EQ(engine.pause_rules.paragraph_gap_ms, 0u);
  EXPECT_EQ(engine.lists.at("fillers"), (std::vector<FillerWords>{{{"um"}, std::nullopt},
                                                                   {{"so", "like"}, FillerPosition::Initial}}));
  EXPECT_EQ(engine.lists.at("names").size(), 1u);
  EXPECT_EQ(engine.pause_rules.utterance_gap_ms, 900u);

  // A second call replaces the list; with every entry disabled it stays, empty.
  settings.strict_wake = true;
  settings.paragraph_gap_ms = 3500;
  settings.fillers = {{"uh", true, std::nullopt}};
  apply_settings_to_engine(settings, engine);
  EXPECT_TRUE(engine.pause_rules.strict_wake);
  EXPECT_EQ(engine.pause_rules.paragraph_gap_ms, 3500u);
  EXPECT_EQ(engine.lists.at("fillers"), (std::vector<FillerWords>{{{"uh"}, std::nullopt}}));

  for (FillerEntry& entry : settings.fillers) entry.enabled = false;
  apply_settings_to_engine(settings, engine);
  // Checked with ASSERT because `at` on the next line would throw if the key were missing; the
  // list has to exist and be empty.
  ASSERT_TRUE(engine.lists.contains("fillers"));
  EXPECT_TRUE(engine.lists.at("fillers").empty());
}

TEST(EngineConfigTest, LoadsLibraryAndTemplatesOrEmptyMapsOnStoreErrors) {
  AppFixture fx;
  // Held for the whole test, because the loaders take the store itself and expect the caller to
  // have locked it.
  auto store = fx.state->store->lock();
  ASSERT_TRUE(store->upsert_global("sig", "Best, Ana", true, 1).ok());
  ASSERT_TRUE(store->upsert_global("addr", "1 Main St", false, 1).ok());
  ASSERT_TRUE(store->upsert_template("memo", {template_slot("intro", "auto"), template_slot("details")}, 1).ok());

  EXPECT_EQ(load_globals_into_engine(*store), (std::map<std::string, LibraryEntry>{
                                                  {"addr", {"1 Main St", false}},
                                                  {"sig", {"Best, Ana", true}},
                                              }));
  EXPECT_EQ(load_templates_into_engine(*store), (std::map<std::string, std::vector<TemplateSlot>>{
                                                    {"memo", {template_slot("intro", "auto"), template_slot("details")}},
                                                }));

  // One unreadable template empties the whole map; a missing table empties the library.
  exec(*store, "INSERT INTO templates VALUES ('bad', '[7]', 1)");
  EXPECT_TRUE(load_templates_into_engine(*store).empty());
  exec(*store, "DROP TABLE globals");
  EXPECT_TRUE(load_globals_into_engine(*store).empty());
}

TEST(EngineConfigTest, ReloadsReachTheSessionAndAnOpenPillTake) {
  AppFixture fx;
  AppState& state = *fx.state;
  // Opens a pill take with an engine in it, the state in which a reload writes to the pill as well
  // as to the session.
  state.pill->lock()->take.emplace().engine.emplace();

  {
    // This lock ends with the block, before the reload asks for the store itself.
    auto store = state.store->lock();
    ASSERT_TRUE(store->upsert_template("memo", {template_slot("intro", "auto")}, 1).ok());
    ASSERT_TRUE(store->upsert_global("sig", "Best, Ana", true, 1).ok());
  }
  reload_templates(*fx.app);
  const std::map<std::string, std::vector<TemplateSlot>> templates{{"memo", {template_slot("intro", "auto")}}};
  EXPECT_EQ(state.session->lock()->templates, templates);
  EXPECT_EQ(state.pill->lock()->take->engine->templates, templates);
  // The template reload leaves the library alone, and the other way round.
  EXPECT_TRUE(state.session->lock()->library.empty());

  reload_library_into_engines(*fx.app);
  const std::map<std::string, LibraryEntry> library{{"sig", {"Best, Ana", true}}};
  EXPECT_EQ(state.session->lock()->library, library);
  EXPECT_EQ(state.pill->lock()->take->engine->library, library);
  EXPECT_EQ(state.pill->lock()->take->engine->templates, templates);

  // Without a pill take only the session engine changes; a delete empties it.
  state.pill->lock()->take->engine.reset();
  // "memo" was the only template, so the store now yields an empty set, which the reload installs
  // over the old one.
  ASSERT_TRUE(state.store->lock()->delete_template("memo").ok());
  reload_templates(*fx.app);
  EXPECT_TRUE(state.session->lock()->templates.empty());
  // The take is still open and only its engine is gone; the reload must not create a new one in
  // it.
  EXPECT_FALSE(state.pill->lock()->take->engine.has_value());
  // Reloads change engines only and send nothing to the windows.
  EXPECT_TRUE(fx.windows.sent().empty());
}

}  // namespace
}  // namespace quillon
