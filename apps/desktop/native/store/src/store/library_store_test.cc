/*
 * Checks the library entries and templates of Store against a real SQLite file in a temporary
 * directory. The fixture opens a fresh store for each test, so no rows carry over from one test to
 * the next. Tests write through the Store methods and then check twice: through the list methods,
 * and through raw SQL on the same connection, which shows the stored form apart from the reader.
 * Raw SQL is also used to plant rows and drop tables, to reach states the upsert methods are not
 * used for. The last test records the statements as they run and compares their exact texts.
 */
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_testing/test_support.h"
#include "store/store.h"
#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using testing_support::template_slot;

using test::TempDir;

class LibraryStoreTest : public ::testing::Test {
 protected:
  LibraryStoreTest() : store_(open()) {}

  Store open() {
    Result<Store> store = Store::open_at((dir_.path() / "q.sqlite").string());
    if (!store.ok()) ADD_FAILURE() << store.error();
    // The result is moved out, so ownership of the open store passes to the fixture.
    return std::move(store).value();
  }

  // The first column of each row of `sql`, as text.
  std::vector<std::string> column(const std::string& sql) {
    // A statement that cannot be prepared records a test failure and gives an empty list. A value
    // that does not read as text shows up as "?", which is why the queries below turn numbers into
    // text with ||.
    std::vector<std::string> out;
    Result<SqlStatement> stmt = SqlStatement::prepare(store_.connection(), sql);
    if (!stmt.ok()) {
      ADD_FAILURE() << stmt.error();
      return out;
    }
    while (stmt->step().value()) out.push_back(stmt->column_text(0).value_or("?"));
    return out;
  }

  // sqlite3_exec runs every statement in the text, so one call can drop two tables.
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(store_.connection(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
    }
    // The message is allocated by SQLite and must go back through sqlite3_free, which accepts null
    // when there was no error.
    sqlite3_free(error);
  }

  // Must stay declared before store_: members are built in this order, and open() needs the
  // directory's path. Destruction runs the other way, so the store closes before its directory
  // goes.
  TempDir dir_;
  Store store_;
};

TEST_F(LibraryStoreTest, GlobalsUpsertKeepsCreatedAtAndListsByName) {
  ASSERT_TRUE(store_.upsert_global("sig", "Best, Ana", false, 100).ok());
  ASSERT_TRUE(store_.upsert_global("addr", "1 Main St", true, 200).ok());
  ASSERT_TRUE(store_.upsert_global("sig", "Cheers, Ana", true, 300).ok());

  Result<std::vector<LibraryRow>> rows = store_.list_globals();
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "addr");
  EXPECT_EQ((*rows)[0].content, "1 Main St");
  EXPECT_TRUE((*rows)[0].share_ok);
  EXPECT_EQ((*rows)[1].name, "sig");
  EXPECT_EQ((*rows)[1].content, "Cheers, Ana");
  EXPECT_TRUE((*rows)[1].share_ok);
  // The rows come back as addr, then sig. The second value is 100 and not 300, because the later
  // upsert of "sig" changed its content and flag but not its created_at.
  EXPECT_EQ(column("SELECT created_at || ':' || share_ok FROM globals ORDER BY name"),
            (std::vector<std::string>{"200:1", "100:1"}));

  // The flag can also go back from true to false, so the update overwrites it and does not merge
  // it.
  ASSERT_TRUE(store_.upsert_global("sig", "Ana", false, 400).ok());
  EXPECT_EQ(column("SELECT share_ok || '' FROM globals WHERE name = 'sig'"), std::vector<std::string>{"0"});

  ASSERT_TRUE(store_.delete_global("sig").ok());
  // Deleting a name that is not there succeeds and leaves the other rows alone.
  ASSERT_TRUE(store_.delete_global("missing").ok());
  EXPECT_EQ(column("SELECT name FROM globals"), std::vector<std::string>{"addr"});

  // A stored non-zero share flag other than 1 still reads as shared.
  exec("UPDATE globals SET share_ok = 7");
  EXPECT_TRUE(store_.list_globals().value().at(0).share_ok);
}

TEST_F(LibraryStoreTest, TemplatesStoreTheWrittenFormAndKeepCreatedAt) {
  ASSERT_TRUE(store_.upsert_template("memo", {template_slot("intro", "auto")}, 100).ok());
  EXPECT_EQ(column("SELECT slots_json FROM templates"),
            std::vector<std::string>{R"([{"name":"intro","heading":"auto","level":2}])"});

  // The second write of "memo" replaces its one slot with two and turns the heading of "intro"
  // from "auto" to "none", while created_at stays 100 although 500 was passed.
  TemplateSlot steps = template_slot("steps", "none", 3);
  steps.block = "numbered";
  ASSERT_TRUE(store_.upsert_template("memo", {template_slot("intro"), steps}, 500).ok());
  ASSERT_TRUE(store_.upsert_template("a-first", {}, 600).ok());
  // An empty slot list is stored as [], and "block" is written only for the slot that sets it.
  EXPECT_EQ(column("SELECT name || ':' || created_at || ':' || slots_json FROM templates ORDER BY name"),
            (std::vector<std::string>{
                "a-first:600:[]",
                R"(memo:100:[{"name":"intro","heading":"none","level":2},)"
                R"({"name":"steps","heading":"none","level":3,"block":"numbered"}])",
            }));

  Result<std::vector<TemplateRow>> rows = store_.list_templates();
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "a-first");
  EXPECT_TRUE((*rows)[0].slots.empty());
  EXPECT_EQ((*rows)[1].name, "memo");
  EXPECT_EQ((*rows)[1].slots, (std::vector<TemplateSlot>{template_slot("intro"), steps}));

  ASSERT_TRUE(store_.delete_template("memo").ok());
  // The second delete finds no row and still reports success.
  ASSERT_TRUE(store_.delete_template("memo").ok());
  EXPECT_EQ(column("SELECT name FROM templates"), std::vector<std::string>{"a-first"});
}

TEST_F(LibraryStoreTest, ListTemplatesReadsStoredFormsAndFailsWholeOnOneBadRow) {
  // Rows go in as b, c, a and must come back as a, b, c. They cover three accepted forms: a list
  // of bare names, a list of positional arrays, and objects, where the unknown key "extra" is
  // ignored.
  exec(R"(INSERT INTO templates VALUES ('b', '["intro", "details"]', 1), ('c', '[["intro","auto",3]]', 1),
          ('a', '[{"name":"intro","extra":5}]', 1))");
  Result<std::vector<TemplateRow>> rows = store_.list_templates();
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].slots, std::vector<TemplateSlot>{template_slot("intro")});
  EXPECT_EQ((*rows)[1].slots, (std::vector<TemplateSlot>{template_slot("intro"), template_slot("details")}));
  EXPECT_EQ((*rows)[2].slots, std::vector<TemplateSlot>{template_slot("intro", "auto", 3)});

  // In both errors the column is the position of the closing bracket, which is also the length of
  // the text: 30 characters for the first and 3 for the second.
  const std::pair<const char*, const char*> bad[] = {
      {R"([{"name":"intro","level":300}])",
       "data did not match any variant of untagged enum SlotDe at line 1 column 30"},
      {"[7]", "data did not match any variant of untagged enum SlotDe at line 1 column 3"},
  };
  for (const auto& [text, error] : bad) {
    // OR REPLACE reuses the name 'bad', so the second text takes the place of the first. The three
    // readable rows are still in the table, yet the list call must fail as a whole.
    exec(std::string("INSERT OR REPLACE INTO templates VALUES ('bad', '") + text + "', 1)");
    Result<std::vector<TemplateRow>> failed = store_.list_templates();
    ASSERT_FALSE(failed.ok()) << text;
    EXPECT_EQ(failed.error(), error);
  }
}

TEST_F(LibraryStoreTest, StoreErrorsComeBackAsText) {
  // Both values are beyond a signed 64-bit integer; 9223372036854775808 is the first one that no
  // longer fits.
  EXPECT_EQ(store_.upsert_global("x", "y", false, UINT64_MAX).error(),
            "the value 18446744073709551615 is too large for an SQLite integer");
  EXPECT_EQ(store_.upsert_template("x", {}, std::uint64_t{1} << 63).error(),
            "the value 9223372036854775808 is too large for an SQLite integer");
  // The bind fails before the statement runs, so neither table has received a row.
  EXPECT_TRUE(column("SELECT name FROM globals UNION ALL SELECT name FROM templates").empty());

  // SQLite looks up table names while preparing a statement, so each call below fails with its
  // message before anything is bound.
  exec("DROP TABLE globals; DROP TABLE templates");
  EXPECT_EQ(store_.list_globals().error(), "no such table: globals");
  EXPECT_EQ(store_.list_templates().error(), "no such table: templates");
  EXPECT_EQ(store_.upsert_global("x", "y", false, 1).error(), "no such table: globals");
  EXPECT_EQ(store_.delete_template("x").error(), "no such table: templates");
}

TEST_F(LibraryStoreTest, RunsTheFixedStatementTexts) {
  std::vector<std::string> ran;
  // SQLITE_TRACE_STMT reports a statement as it starts to run, with its text unexpanded, so the
  // parameters appear as ?1 and not as their values.
  sqlite3_trace_v2(
      store_.connection(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* sql) {
        static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(sql));
        return 0;
      },
      &ran);
  (void)store_.upsert_global("n", "c", true, 1);
  (void)store_.list_globals();
  (void)store_.delete_global("n");
  (void)store_.upsert_template("t", {}, 1);
  (void)store_.list_templates();
  (void)store_.delete_template("t");
  // Tracing must stop before `ran` goes out of scope, because the connection outlives it and the
  // callback holds its address.
  sqlite3_trace_v2(store_.connection(), 0, nullptr, nullptr);

  // Compares order, line breaks and indentation too, so any edit to a statement's text in the
  // store has to be repeated here.
  EXPECT_EQ(ran, (std::vector<std::string>{
                     "INSERT INTO globals (name, content, share_ok, created_at)\n"
                     "         VALUES (?1, ?2, ?3, ?4)\n"
                     "         ON CONFLICT(name) DO UPDATE SET content = ?2, share_ok = ?3",
                     "SELECT name, content, share_ok FROM globals ORDER BY name",
                     "DELETE FROM globals WHERE name = ?1",
                     "INSERT INTO templates (name, slots_json, created_at) VALUES (?1, ?2, ?3)\n"
                     "         ON CONFLICT(name) DO UPDATE SET slots_json = ?2",
                     "SELECT name, slots_json FROM templates ORDER BY name",
                     "DELETE FROM templates WHERE name = ?1",
                 }));
}

}  // namespace
}  // namespace quillon
