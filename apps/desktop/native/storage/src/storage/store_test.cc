/*
 * Exercises the store against real files in temporary folders: where it opens, which modes and
 * tables it creates, who is refused, and how settings behave. The sqlite3 command line tool serves
 * as an independent reader, so these tests need it installed. Environment variables and the
 * working directory are changed through scoped helpers, and settings that belong to a connection
 * are queried through the store's own connection.
 */
#include "storage/store.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::ScopedCwd;
using test::ScopedEnv;
using test::shell_output;
using test::shell_quote;
using test::TempDir;

constexpr const char* kDefaultUnderHome = "Library/Application Support/Quillon/quillon.sqlite";

// Standard error is folded into the output, so a failing command shows its message in the
// comparison instead of an empty string.
std::string sqlite_cli(const fs::path& db, const std::string& sql) {
  return shell_output("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(sql) + " 2>&1");
}

// Has to use the store's connection, because synchronous and busy_timeout are kept per connection
// and the command line tool would report its own values.
std::optional<std::int64_t> pragma_value(Store& store, const char* sql) {
  Result<SqlStatement> stmt = SqlStatement::prepare(store.connection(), sql);
  if (!stmt.ok() || !stmt->step().ok()) return std::nullopt;
  return stmt->column_int64(0);
}

TEST(StoreTest, FirstOpenUnderHomeCreatesPrivateFoldersEightTablesAndWal) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv db_env("QUILLON_DB", std::nullopt);

  Result<Store> store = Store::open();
  ASSERT_TRUE(store.ok()) << store.error();
  const fs::path db = home.path() / kDefaultUnderHome;
  EXPECT_EQ(store->file_name(), db.string());
  ASSERT_TRUE(fs::is_regular_file(db));

  EXPECT_EQ(sqlite_cli(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "events\nglobals\nmacros\nsessions\nsettings\nsnapshots\ntemplates\ntokens\n");
  // The text primary keys get automatic indexes named sqlite_autoindex_, which are left out of the
  // count; nothing else beyond the tables may exist.
  EXPECT_EQ(sqlite_cli(db, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
                           "(type = 'index' AND name NOT LIKE 'sqlite_autoindex_%')"),
            "0\n");
  EXPECT_EQ(sqlite_cli(db, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(pragma_value(*store, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(pragma_value(*store, "PRAGMA busy_timeout"), 5000);

  for (const char* folder : {"Library", "Library/Application Support", "Library/Application Support/Quillon"}) {
    EXPECT_EQ(mode_of(home.path() / folder), 0700u) << folder;
  }
  // The store is still open here, which matters: SQLite normally removes the -wal and -shm files
  // when the last connection closes.
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
    const fs::path file = db.string() + suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

TEST(StoreTest, DatabasePathRules) {
  struct Row {
    const char* quillon_db;
    const char* home;
    std::string path;
  };
  const std::string under_home = std::string("/home/u/") + kDefaultUnderHome;
  const std::string under_cwd = std::string("./") + kDefaultUnderHome;
  // An explicit path wins over home and is passed through unchanged, also when it is relative or a
  // URI. The last row has a byte that is never valid in UTF-8, so that home is ignored and the
  // path falls back to the working directory.
  const Row rows[] = {
      {"/data/q.sqlite", "/home/u", "/data/q.sqlite"},
      {"rel/q.sqlite", "/home/u", "rel/q.sqlite"},
      {"file:q.sqlite?mode=rwc", "/home/u", "file:q.sqlite?mode=rwc"},
      {":memory:", nullptr, ":memory:"},
      {nullptr, "/home/u", under_home},
      {"", "/home/u", under_home},  // empty counts as unset, not as a temporary database
      {nullptr, nullptr, under_cwd},
      {nullptr, "/home/\xff", under_cwd},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(database_path_for(row.quillon_db, row.home), row.path)
        << (row.quillon_db ? row.quillon_db : "(unset)") << " / " << (row.home ? row.home : "(unset)");
  }
}

TEST(StoreTest, OpensWhereTheEnvironmentPoints) {
  TempDir dir;
  // The relative, URI and home-less rows resolve against the working directory, so it is moved
  // into the temporary folder before any store opens.
  ScopedCwd cwd(dir.path());
  const std::string abs = (dir.path() / "abs/a/b/q.sqlite").string();
  struct Row {
    std::optional<std::string> quillon_db;
    std::optional<std::string> home;
    fs::path file;  // relative to the temporary folder
  };
  const Row rows[] = {
      {abs, std::nullopt, "abs/a/b/q.sqlite"},
      {"rel/c/q.sqlite", std::nullopt, "rel/c/q.sqlite"},
      {"file:uri.sqlite?mode=rwc", std::nullopt, "uri.sqlite"},
      {std::nullopt, std::nullopt, kDefaultUnderHome},
      {std::nullopt, (dir.path() / "home").string(), fs::path("home") / kDefaultUnderHome},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.string());
    ScopedEnv db_env("QUILLON_DB", row.quillon_db);
    ScopedEnv home_env("HOME", row.home);
    Result<Store> store = Store::open();
    ASSERT_TRUE(store.ok()) << store.error();
    const fs::path file = dir.path() / row.file;
    // The name reported is absolute even when the path given was relative or a URI.
    EXPECT_EQ(store->file_name(), file.string());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(mode_of(file.string() + ".lock"), 0600u);
  }
  // Folders in the middle of the path must be private too, not only the one that holds the file.
  EXPECT_EQ(mode_of(dir.path() / "abs/a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "rel/c"), 0700u);
}

TEST(StoreTest, DirectoryAsDatabaseFailsWithTheStorageMessage) {
  TempDir dir;
  Result<Store> store = Store::open_at(dir.path().string());
  // SQLite cannot open a folder as a database file, so opening stops there, before any lock is
  // taken.
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "unable to open database file");
  EXPECT_EQ(storage_failure_message(store.error()),
            "Storage failed to open: unable to open database file\n\n"
            "Your data lives at ~/Library/Application Support/Quillon. Check disk space and permissions, "
            "or move that folder aside to start fresh.");
}

TEST(StoreTest, OlderDatabaseWithoutTemplatesGainsItAndKeepsItsData) {
  TempDir dir;
  const fs::path db = dir.path() / "old.sqlite";
  // The older schema: every table but templates, with rows in two of them.
  std::string old_schema = kSchemaSql;
  // Cuts from the templates table to the end of the schema, which works because that table comes
  // last; a table added after it would be cut as well.
  old_schema.erase(old_schema.find("    CREATE TABLE IF NOT EXISTS templates"));
  ASSERT_EQ(sqlite_cli(db, old_schema +
                               "INSERT INTO sessions (id, created_at) VALUES ('s-100', 100);"
                               "INSERT INTO settings (key, value) VALUES ('app', '{\"x\":1}');"),
            "");
  ASSERT_EQ(sqlite_cli(db, "SELECT count(*) FROM sqlite_master WHERE name = 'templates'"), "0\n");

  // The store closes at the end of each round, so the second round can take the lock again and
  // runs the schema over a complete database.
  for (int round = 0; round < 2; ++round) {  // the second open finds everything in place
    Result<Store> store = Store::open_at(db.string());
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(store->get_setting("app"), "{\"x\":1}");
  }
  EXPECT_EQ(sqlite_cli(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "8\n");
  // The columns left out of the insert come back with their defaults: a null title and {} as
  // settings_json.
  EXPECT_EQ(sqlite_cli(db, "SELECT id, created_at, title IS NULL, settings_json FROM sessions"), "s-100|100|1|{}\n");
}

TEST(StoreTest, SecondOpenerIsRefusedUnderEveryNameOfTheFile) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const fs::path db = dir.path() / "q.sqlite";
  {
    Result<Store> first = Store::open_at(db.string());
    ASSERT_TRUE(first.ok()) << first.error();
    // The absolute path, the relative name and the URI must all arrive at one lock file, whose
    // absolute path appears in the message.
    for (const std::string& name : {db.string(), std::string("q.sqlite"), "file:" + db.string()}) {
      Result<Store> second = Store::open_at(name);
      ASSERT_FALSE(second.ok()) << name;
      EXPECT_EQ(second.error(),
                "another Quillon is already running with this database (lock file " + db.string() + ".lock)");
      EXPECT_TRUE(storage_failure_message(second.error()).starts_with("Storage failed to open: another Quillon"));
    }
    // Another process is refused as well.
    test::ChildResult child =
        test::run_in_child([&] { ::_exit(Store::open_at(db.string()).ok() ? 0 : 3); });
    // The child opens the lock file anew and is refused; it exits with 3 then, and with 0 had the
    // store opened.
    EXPECT_TRUE(child.exited_with(3));
  }
  // Once the first copy has closed, the store opens again.
  EXPECT_TRUE(Store::open_at(db.string()).ok());
}

TEST(StoreTest, SettingsReadAndReplaceWithBoundText) {
  TempDir dir;
  Result<Store> store = Store::open_at((dir.path() / "q.sqlite").string());
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->get_setting("app"), std::nullopt);

  // Quotes and SQL in the text would end the statement early if it were pasted in; as a bound
  // value it has to come back unchanged, both as key and as value.
  const std::string hostile = "x'); DROP TABLE settings; --";
  struct Row {
    std::string key;
    std::string value;
  };
  // The two app rows share a key, so four writes leave three rows. The empty value must read back
  // as an empty string and not as absent.
  const Row rows[] = {{"app", "{\"a\":1}"}, {"app", "{\"a\":2}"}, {hostile, hostile}, {"win_state", ""}};
  for (const Row& row : rows) {
    ASSERT_TRUE(store->put_setting(row.key, row.value).ok()) << row.key;
    EXPECT_EQ(store->get_setting(row.key), row.value) << row.key;
  }
  EXPECT_EQ(sqlite_cli(dir.path() / "q.sqlite", "SELECT count(*) FROM settings"), "3\n");

  // A value that is not text (here a blob) reads as absent.
  ASSERT_EQ(sqlite3_exec(store->connection(), "INSERT INTO settings (key, value) VALUES ('n', x'41')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(store->get_setting("n"), std::nullopt);
}

TEST(StoreTest, WriteBlockedByAnotherConnectionFailsAfterTheBusyWait) {
  TempDir dir;
  const fs::path db = dir.path() / "q.sqlite";
  // A short wait keeps the test quick while still being long enough to measure.
  Result<Store> store = Store::open_at(db.string(), StoreOptions{.busy_timeout_ms = 50});
  ASSERT_TRUE(store.ok()) << store.error();

  sqlite3* other = nullptr;
  // Opened through SQLite directly, since a second Store on this file would be refused by the lock
  // file.
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Takes the write lock at once and holds it until the rollback, so the put below can only wait
  // and then fail.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto start = std::chrono::steady_clock::now();
  Result<Done> put = store->put_setting("app", "{}");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(50)) << "it waited for the lock before failing";

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  // The failed write must leave no open transaction or stuck statement behind.
  EXPECT_TRUE(store->put_setting("app", "{}").ok());  // the store stays usable
}

TEST(StoreTest, TheBusyWaitIsFiveSecondsUnlessGiven) {
  TempDir dir;
  const auto busy_timeout = [](Store& store) {
    // Stays -1 if the callback does not run, a value that neither expectation below accepts.
    int ms = -1;
    sqlite3_exec(
        store.connection(), "PRAGMA busy_timeout",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          // Any other value would make sqlite3_exec stop with an abort error.
          return 0;
        },
        &ms, nullptr);
    return ms;
  };
  // Two separate files, because both stores are open at the same time and one file admits only
  // one.
  Result<Store> plain = Store::open_at((dir.path() / "a.sqlite").string());
  Result<Store> quick = Store::open_at((dir.path() / "b.sqlite").string(), StoreOptions{.busy_timeout_ms = 20});
  ASSERT_TRUE(plain.ok() && quick.ok());
  EXPECT_EQ(busy_timeout(*plain), 5000);
  EXPECT_EQ(busy_timeout(*quick), 20);
}

}  // namespace
}  // namespace quillon
