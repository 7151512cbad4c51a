/*
 * Runs the library and template commands on a fixture application with a real SQLite store, and
 * checks the JSON they list, the rows they leave and the copies held by the engines. A second
 * database connection sets up what the commands themselves cannot, such as old creation times and
 * failing writes. The last test takes the slot reader alone, from JSON text to slots and back.
 */
#include "commands/library_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "records/template_slot_json.h"

namespace quillon {
namespace {

// Makes every write to `table` fail with "no writes today".
void refuse_writes(test::AppFixture& fx, const std::string& table) {
  // The triggers are part of the database schema, so they also stop writes from the store's own
  // connection, although this second connection creates them.
  sqlite3* peer = fx.open_peer();
  for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
    // The operation is part of the trigger's name because the three triggers on one table need
    // different names, for example refuse_globals_INSERT and refuse_globals_UPDATE.
    const std::string sql = "CREATE TRIGGER refuse_" + table + "_" + op + " BEFORE " + op + " ON " + table +
                            " BEGIN SELECT RAISE(ABORT, 'no writes today'); END";
    // A failed assertion here leaves only this helper; the calling test would go on.
    ASSERT_EQ(sqlite3_exec(peer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(peer);
  }
  sqlite3_close(peer);
}

TEST(LibraryCommands, SetListAndDelete) {
  test::AppFixture fx;
  // The pill needs a take with an engine before the first set, because the checks below look into
  // that engine's library.
  fx.state->pill->lock()->take.emplace().engine.emplace();
  EXPECT_EQ(*globals_list(*fx.app), "[]");
  // Capturing spans both sets, so the single expected line also shows that the unshared entry logs
  // nothing.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(global_set(*fx.app, "  Sig ", "Best, Ada", false).ok());
  ASSERT_TRUE(global_set(*fx.app, "addr", "1 Main St", true).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "telemetry: library_share_optin\n");
  // The entry stored second comes first, since the list is ordered by name and not by time of
  // storing.
  EXPECT_EQ(*globals_list(*fx.app),
            R"([{"name":"addr","content":"1 Main St","share_ok":true},{"name":"sig","content":"Best, Ada","share_ok":false}])");
  EXPECT_EQ(fx.state->session->lock()->library.at("sig").content, "Best, Ada");
  EXPECT_EQ(fx.state->pill->lock()->take->engine->library.at("addr").share_ok, true);

  // The stored name is trimmed and lower-cased; the untrimmed text deletes nothing and is no error.
  EXPECT_TRUE(global_delete(*fx.app, "  Sig ").ok());
  // Both entries are still there, which shows that the delete before it matched nothing.
  EXPECT_EQ(fx.state->session->lock()->library.size(), 2u);
  EXPECT_TRUE(global_delete(*fx.app, "sig").ok());
  EXPECT_EQ(fx.state->session->lock()->library.count("sig"), 0u);
  EXPECT_EQ(fx.state->pill->lock()->take->engine->library.count("sig"), 0u);

  // The text holds a no-break space between two blanks, so trimming has to know more than ASCII
  // white space for the name to count as empty.
  const Status blank = global_set(*fx.app, " \u00a0 ", "x", false);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "a library entry needs a name");
}

TEST(LibraryCommands, AnExistingNameTakesTheNewContentAndKeepsItsCreationTime) {
  test::AppFixture fx;
  // Setting a shared entry writes a telemetry line to stderr; it is caught and dropped here
  // because this test is about the stored row.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(global_set(*fx.app, "sig", "old", true).ok());
  testing::internal::GetCapturedStderr();
  sqlite3* peer = fx.open_peer();
  // Both sets can fall within the same second, which would make a kept time and a new one look
  // alike. The value 5 tells them apart.
  ASSERT_EQ(sqlite3_exec(peer, "UPDATE globals SET created_at = 5", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(peer);
  ASSERT_TRUE(global_set(*fx.app, "SIG", "new", false).ok());
  // Content and sharing come from the second set, with false stored as 0, while the 5 shows that
  // the creation time survived.
  EXPECT_EQ(fx.query("SELECT content || ' ' || share_ok || ' ' || created_at FROM globals"), "new 0 5");
}

TEST(LibraryCommands, AStoreFailureAnswersItsTextAndChangesNoEngine) {
  test::AppFixture fx;
  refuse_writes(fx, "globals");
  refuse_writes(fx, "templates");
  const Status set = global_set(*fx.app, "sig", "x", false);
  ASSERT_FALSE(set.ok());
  // Only the trigger's words are looked for, so the store may put other text around them.
  EXPECT_NE(set.error().find("no writes today"), std::string::npos);
  EXPECT_TRUE(fx.state->session->lock()->library.empty());
  const Status created = template_create(*fx.app, "t", {TemplateSlot{.name = "a"}});
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().find("no writes today"), std::string::npos);
  EXPECT_TRUE(fx.state->session->lock()->templates.empty());
}

TEST(TemplateCommands, CreateNormalisesNamesAndLevels) {
  test::AppFixture fx;
  EXPECT_EQ(*templates_list(*fx.app), "[]");
  // Four slots go in and three come out: level 0 is raised to 1, the blank name is dropped, 9 is
  // lowered to 3, and the last slot keeps its 2 while its umlaut is lower-cased too.
  std::vector<TemplateSlot> slots = {TemplateSlot{.name = " Done ", .heading = "auto", .level = 0},
                                     TemplateSlot{.name = "  "}, TemplateSlot{.name = "Next", .level = 9},
                                     TemplateSlot{.name = "ÄRGER", .level = 2}};
  ASSERT_TRUE(template_create(*fx.app, "  Stand Up ", slots).ok());
  EXPECT_EQ(*templates_list(*fx.app),
            R"([{"name":"stand up","slots":[{"name":"done","heading":"auto","level":1},)"
            R"({"name":"next","heading":"none","level":3},{"name":"ärger","heading":"none","level":2}]}])");
  EXPECT_EQ(fx.state->session->lock()->templates.at("stand up").size(), 3u);

  // The same name replaces the slots and keeps the creation time.
  sqlite3* peer = fx.open_peer();
  // An old time is planted so that a creation time written anew by the second create would show.
  ASSERT_EQ(sqlite3_exec(peer, "UPDATE templates SET created_at = 5", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(peer);
  ASSERT_TRUE(template_create(*fx.app, "stand up", {TemplateSlot{.name = "only"}}).ok());
  EXPECT_EQ(fx.query("SELECT created_at FROM templates"), "5");
  // One slot instead of three: the engine's copy is replaced as well, not merged with the earlier
  // slots.
  EXPECT_EQ(fx.state->session->lock()->templates.at("stand up").size(), 1u);

  ASSERT_TRUE(template_delete(*fx.app, "stand up").ok());
  EXPECT_EQ(*templates_list(*fx.app), "[]");
  EXPECT_TRUE(fx.state->session->lock()->templates.empty());
}

TEST(TemplateCommands, CreateRefusesBeforeWriting) {
  test::AppFixture fx;
  // One refused call: the name and slots passed in, and the exact error text expected.
  struct Case {
    const char* name;
    std::vector<TemplateSlot> slots;
    const char* error;
  };
  // The first case has a usable slot, so only its name can be the reason. The last one has a slot
  // that is dropped for its blank name, which leaves the list as empty as in the second.
  const Case cases[] = {{" \t", {TemplateSlot{.name = "a"}}, "a template needs a name"},
                        {"t", {}, "add at least one slot"},
                        {"t", {TemplateSlot{.name = " "}}, "add at least one slot"}};
  for (const Case& c : cases) {
    const Status created = template_create(*fx.app, c.name, c.slots);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), c.error);
  }
  EXPECT_EQ(fx.query("SELECT count(*) FROM templates"), "0");
}

TEST(TemplateCommands, SlotListReader) {
  struct Case {
    const char* json;
    const char* slots_or_error;  // the slots written back, or the error
  };
  // Unknown keys of an object are ignored, and missing fields take heading "none" and level 2. In
  // the array form the values go by position, so the fourth is the block and the sixth the
  // transform, and a seventh is an error. Levels 0 and 255 pass unchanged because they fit a u8;
  // 256, -1 and 1.5 do not.
  const Case cases[] = {
      {R"([{"name":"a","heading":"auto","level":0,"extra":1}])", R"([{"name":"a","heading":"auto","level":0}])"},
      {R"([["a","auto",3,"numbered",null,"tidy"]])",
       R"([{"name":"a","heading":"auto","level":3,"block":"numbered","transform":"tidy"}])"},
      {R"([["a"]])", R"([{"name":"a","heading":"none","level":2}])"},
      {R"([{"name":"a","flow":[]}])", R"([{"name":"a","heading":"none","level":2,"flow":{}}])"},
      {R"([{"name":"a","level":255}])", R"([{"name":"a","heading":"none","level":255}])"},
      {R"([])", "[]"},
      {R"(["a"])", R"(invalid type: string "a", expected struct TemplateSlot)"},
      {R"([{"name":"a","level":256}])", "invalid value: integer `256`, expected u8"},
      {R"([{"name":"a","level":-1}])", "invalid value: integer `-1`, expected u8"},
      {R"([{"name":"a","level":1.5}])", "invalid type: floating point `1.5`, expected u8"},
      {R"([["a","auto",2,null,null,null,7]])", "invalid length 7, expected fewer elements in array"},
      {R"([{"name":"a","flow":["spoken",true,"digits",1]}])", "invalid length 4, expected fewer elements in array"},
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    // Names the JSON text in a failure message, as the cases share the same check.
    SCOPED_TRACE(c.json);
    const Result<std::vector<TemplateSlot>> slots = read_template_slots(nlohmann::json::parse(c.json));
    // Accepted slots are written back as JSON, so one text comparison serves both the good and the
    // bad cases.
    EXPECT_EQ(slots.ok() ? template_slots_to_json_text(*slots) : slots.error(), c.slots_or_error);
  }
}

}  // namespace
}  // namespace quillon
